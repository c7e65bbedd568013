#include "platform/powershell.h"

#include <gtest/gtest.h>

namespace zelk::platform {
namespace {

// Expected values computed independently with Python:
// base64.b64encode(text.encode("utf-16-le")).
TEST(EncodePS, MatchesUTF16LEBase64) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Get-Date", "RwBlAHQALQBEAGEAdABlAA=="},
      {"\xc3\xa9\xe2\x82\xac", "6QCsIA=="},                  // é€ (BMP)
      {"a\xf0\x9f\x98\x80" "b", "YQA92ADeYgA="},             // 😀 as a surrogate pair
      {"x\xffy", "eAD9/3kA"},                                // invalid byte as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(EncodePS(c.in), c.want) << c.in;
}

TEST(PowerShellArgs, OrderWithAndWithoutSTA) {
  EXPECT_EQ(PowerShellArgs("x", false),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand", "eAA="}));
  EXPECT_EQ(PowerShellArgs("x", true), (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-STA",
                                                                 "-EncodedCommand", "eAA="}));
}

TEST(System32Path, DefaultAndGivenRoot) {
  EXPECT_EQ(System32Path("", "cmd.exe"), "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(System32Path("D:\\WINNT", "taskkill.exe"), "D:\\WINNT\\System32\\taskkill.exe");
  EXPECT_EQ(System32Path("C:\\Windows", "WindowsPowerShell\\v1.0\\powershell.exe"),
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(UTF8Preamble, ExactText) {
  EXPECT_EQ(kUTF8Preamble,
            "$ProgressPreference='SilentlyContinue';[Console]::OutputEncoding=[Text.Encoding]::UTF8;"
            "$OutputEncoding=[Text.Encoding]::UTF8;");
}

// The fixed bootstrap, encoded as Python encodes it:
// base64.b64encode(bootstrap.encode("utf-16-le")).
constexpr std::string_view kBootstrapEncoded =
    "JAB6AGUAbABrAFIAZQBhAGQAZQByAD0ATgBlAHcALQBPAGIAagBlAGMAdAAgAEkATwAuAFMAdAByAGUAYQBtAFIAZQBhAGQAZQByACgAKABOAGUAdwAt"
    "AE8AYgBqAGUAYwB0ACAASQBPAC4AUABpAHAAZQBzAC4AQQBuAG8AbgB5AG0AbwB1AHMAUABpAHAAZQBDAGwAaQBlAG4AdABTAHQAcgBlAGEAbQAoACcA"
    "SQBuACcALAAkAGUAbgB2ADoAWgBFAEwASwBfAFMAQwBSAEkAUABUAF8AUABJAFAARQApACkALAAoAE4AZQB3AC0ATwBiAGoAZQBjAHQAIABUAGUAeAB0"
    "AC4AVQBUAEYAOABFAG4AYwBvAGQAaQBuAGcAKAAkAGYAYQBsAHMAZQApACkAKQA7ACQAegBlAGwAawBTAGMAcgBpAHAAdAA9ACQAegBlAGwAawBSAGUA"
    "YQBkAGUAcgAuAFIAZQBhAGQAVABvAEUAbgBkACgAKQA7ACQAegBlAGwAawBSAGUAYQBkAGUAcgAuAEQAaQBzAHAAbwBzAGUAKAApADsAUgBlAG0AbwB2"
    "AGUALQBJAHQAZQBtACAARQBuAHYAOgBaAEUATABLAF8AUwBDAFIASQBQAFQAXwBQAEkAUABFADsAUgBlAG0AbwB2AGUALQBWAGEAcgBpAGEAYgBsAGUA"
    "IAB6AGUAbABrAFIAZQBhAGQAZQByADsALgAgACgAWwBTAGMAcgBpAHAAdABCAGwAbwBjAGsAXQA6ADoAQwByAGUAYQB0AGUAKAAkAHoAZQBsAGsAUwBj"
    "AHIAaQBwAHQAKQApAA==";

const std::string kPS = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

TEST(PowerShellLaunch, LongScriptComesOnItsPipe) {
  std::string script = std::string(kUTF8Preamble) + std::string(100000, 'x');
  ProcessSpec launch = PowerShellLaunch(kPS, script, false);
  EXPECT_EQ(launch.program, kPS);
  EXPECT_EQ(launch.args, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                                   std::string(kBootstrapEncoded)}));
  EXPECT_EQ(launch.script_pipe, script);
  EXPECT_TRUE(launch.no_console);
  EXPECT_EQ(WindowsCommandLine(launch), kPS + " -NoLogo -NoProfile -NonInteractive -EncodedCommand " +
                                       std::string(kBootstrapEncoded));
}

TEST(PowerShellLaunch, ScriptOnTheCommandLineUpToTheLimit) {
  // The command line's length with the script's own Base64 text; n is the longest script that fits.
  size_t base = WindowsCommandLine(PowerShellLaunch(kPS, "a", false)).size() - EncodePS("a").size();
  auto direct = [&](size_t n) { return base + EncodePS(std::string(n, 'a')).size(); };
  size_t n = (kMaxCommandLine - base) / 4 * 3 / 2;
  while (direct(n + 1) <= kMaxCommandLine) n++;
  while (direct(n) > kMaxCommandLine) n--;
  ProcessSpec at = PowerShellLaunch(kPS, std::string(n, 'a'), false);
  EXPECT_TRUE(at.script_pipe.empty());
  EXPECT_EQ(at.args.back(), EncodePS(std::string(n, 'a')));
  EXPECT_LE(WindowsCommandLine(at).size(), kMaxCommandLine);
  ProcessSpec over = PowerShellLaunch(kPS, std::string(n + 1, 'a'), false);
  EXPECT_EQ(over.script_pipe, std::string(n + 1, 'a'));
  EXPECT_EQ(over.args.back(), kBootstrapEncoded);
}

TEST(PowerShellLaunch, WindowScriptsAlwaysComeOnTheirPipe) {
  ProcessSpec launch = PowerShellLaunch(kPS, "# zelk-info", true);
  EXPECT_EQ(launch.args, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-STA",
                                                   "-EncodedCommand", std::string(kBootstrapEncoded)}));
  EXPECT_EQ(launch.script_pipe, "# zelk-info");
}

TEST(UTF16Length, CountsCodeUnits) {
  struct Case {
    std::string in;
    size_t want;
  } cases[] = {{"", 0}, {"abc", 3}, {"\xc3\xa9\xe2\x82\xac", 2}, {"\xf0\x9f\x98\x80", 2}, {"x\xffy", 3}};
  for (const auto& c : cases) EXPECT_EQ(UTF16Length(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zelk::platform
