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

// powershell.exe's whole command line must stay below the Windows limit of 32,767 characters.
TEST(InventoryScript, FitsOnACommandLine) {
  size_t line = platform::System32Path("", "WindowsPowerShell\\v1.0\\powershell.exe").size();
  for (const auto& a : platform::PowerShellArgs(kInventoryScript, false)) line += 1 + a.size();
  EXPECT_LT(line, 32767u);
}

}  // namespace
}  // namespace zelk::sysinfo
