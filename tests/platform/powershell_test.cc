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

}  // namespace
}  // namespace zelk::platform
