// The inventory on a real Windows API (run under Wine in CI, where the PowerShell
// inventory script cannot run: Wine's powershell.exe is a stub that prints nothing).
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <thread>

#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {
namespace {

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(CollectWin, AgentFactsAndOSPart) {
  proto::SysinfoResult r = Collect();
  EXPECT_EQ(r.OS, "windows");
  EXPECT_EQ(r.Arch, "amd64");
  EXPECT_GE(r.CPUCores, 1);
  EXPECT_LE(r.CPUCores, static_cast<int64_t>(std::thread::hardware_concurrency()));
  // COMPUTERNAME is the NetBIOS form: upper case, at most 15 characters of the host name.
  ASSERT_FALSE(r.Hostname.empty());
  EXPECT_EQ(Lower(r.Hostname).rfind(Lower(Env("COMPUTERNAME")), 0), 0u) << r.Hostname;
  if (UnderWine()) {
    // The script's part is missing and said so; the agent's own facts are all there.
    EXPECT_NE(r.Error, "");
    EXPECT_EQ(Lower(r.LoggedInUser).substr(r.LoggedInUser.find('\\') + 1), Lower(Env("USERNAME"))) << r.LoggedInUser;
  } else {
    EXPECT_EQ(r.Error, "");
    EXPECT_FALSE(r.OSVersion.empty());
  }
  EXPECT_NE(r.LoggedInUser.find('\\'), std::string::npos) << r.LoggedInUser;
}

TEST(CollectWin, InterfacesAreWellFormed) {
  std::regex mac("([0-9a-f]{2}(:[0-9a-f]{2})*)?");
  for (const auto& nif : interfaces()) {
    EXPECT_FALSE(nif.Name.empty());
    EXPECT_TRUE(std::regex_match(nif.MAC, mac)) << nif.MAC;
    EXPECT_TRUE(nif.Up || !nif.Addrs.empty()) << nif.Name;
    for (const auto& a : nif.Addrs) EXPECT_TRUE(a.find('.') != std::string::npos || a.find(':') != std::string::npos) << a;
  }
}

}  // namespace
}  // namespace zelk::sysinfo
