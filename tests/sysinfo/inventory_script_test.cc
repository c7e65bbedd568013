#include "sysinfo/inventory_script.h"

#include <gtest/gtest.h>

#include "platform/powershell.h"

namespace zelk::sysinfo {
namespace {

bool Has(std::string_view s) { return kInventoryScript.find(s) != std::string_view::npos; }

TEST(InventoryScript, QueriesAndOutput) {
  EXPECT_TRUE(kInventoryScript.starts_with("$ErrorActionPreference='SilentlyContinue'"));
  for (const char* part : {
           "Get-CimInstance Win32_OperatingSystem", "Get-CimInstance Win32_Processor|Select-Object -First 1",
           "Get-CimInstance Win32_ComputerSystem", "Get-CimInstance Win32_BIOS", "ToString('yyyy-MM-dd')",
           "$r.disks=@(Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3'",
           "$hw.gpus=@(Get-CimInstance Win32_VideoController", "$pd=@(Get-PhysicalDisk", "Get-CimInstance Win32_DiskDrive",
           "ApplicationID='55c92734-d682-4d71-983e-d6ec3f16059f' AND PartialProductKey IS NOT NULL",
           "$r.av=@(Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct",
           "Get-MpComputerStatus", "$r.fw=@(Get-NetFirewallProfile", "Get-HotFix",
           R"(HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending)",
           R"(HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired)",
           "ToUniversalTime().ToString('o')", "-Compress -Depth 6"}) {
    EXPECT_TRUE(Has(part)) << part;
  }
}

// The script goes on powershell.exe's command line itself, not through the
// pipe bootstrap (which needs the full language): where PowerShell is
// constrained it still runs and reports the language mode.
TEST(InventoryScript, FitsOnACommandLine) {
  auto launch = platform::PowerShellLaunch(platform::System32Path("", "WindowsPowerShell\\v1.0\\powershell.exe"),
                                           kInventoryScript, false);
  EXPECT_TRUE(launch.script_pipe.empty());
  EXPECT_LE(platform::WindowsCommandLine(launch).size(), platform::kMaxCommandLine);
  EXPECT_TRUE(Has("$r.lang=[string]$ExecutionContext.SessionState.LanguageMode"));
}

}  // namespace
}  // namespace zelk::sysinfo
