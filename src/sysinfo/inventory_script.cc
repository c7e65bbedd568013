#include "sysinfo/inventory_script.h"

namespace zelk::sysinfo {

// Every section has its own trap, so a missing class or module only empties
// its own member. Values are cast to the kinds the reader expects (a wrong
// kind would fail the whole object), and lists are wrapped in @() so that a
// single element is still a JSON list (without the Count wrapper that Windows
// PowerShell 5.1 puts around some arrays). Output is UTF-8 without a byte-order
// mark, so that names outside ASCII arrive intact.
const std::string_view kInventoryScript = R"PS($ErrorActionPreference='SilentlyContinue'
Remove-TypeData System.Array -ErrorAction SilentlyContinue
[Console]::OutputEncoding=New-Object System.Text.UTF8Encoding $false
$r=[ordered]@{}
$r.lang=[string]$ExecutionContext.SessionState.LanguageMode
$hw=[ordered]@{manufacturer='';model='';serial='';bios='';biosdate='';gpus=@();pd=@()}
try{
  $os=Get-CimInstance Win32_OperatingSystem
  $r.caption=[string]$os.Caption
  $r.version=[string]$os.Version
  $r.build=[string]$os.BuildNumber
  $r.free=[uint64]([uint64]$os.FreePhysicalMemory*1024)
  if($os.LastBootUpTime){$r.boot=$os.LastBootUpTime.ToUniversalTime().ToString('o')}
}catch{}
try{$r.cpu=[string](Get-CimInstance Win32_Processor|Select-Object -First 1).Name}catch{}
try{
  $cs=Get-CimInstance Win32_ComputerSystem
  $r.total=[uint64]$cs.TotalPhysicalMemory
  $r.user=[string]$cs.UserName
  $hw.manufacturer=[string]$cs.Manufacturer
  $hw.model=[string]$cs.Model
}catch{}
try{
  $b=Get-CimInstance Win32_BIOS
  $hw.serial=[string]$b.SerialNumber
  $hw.bios=[string]$b.SMBIOSBIOSVersion
  if($b.ReleaseDate){$hw.biosdate=$b.ReleaseDate.ToString('yyyy-MM-dd')}
}catch{}
try{
  $r.disks=@(Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3'|ForEach-Object{
    [ordered]@{mount=[string]$_.DeviceID;fs=[string]$_.FileSystem;total=[uint64]$_.Size;free=[uint64]$_.FreeSpace}})
}catch{}
try{$hw.gpus=@(Get-CimInstance Win32_VideoController|ForEach-Object{[string]$_.Name})}catch{}
try{
  $pd=@(Get-PhysicalDisk|ForEach-Object{
    [ordered]@{model=[string]$_.FriendlyName;size=[uint64]$_.Size;media=[string]$_.MediaType;health=[string]$_.HealthStatus}})
  if($pd.Count -eq 0){
    $pd=@(Get-CimInstance Win32_DiskDrive|ForEach-Object{
      [ordered]@{model=[string]$_.Model;size=[uint64]$_.Size;media='';health=[string]$_.Status}})
  }
  $hw.pd=$pd
}catch{}
$r.act=$null
try{
  $lp=Get-CimInstance SoftwareLicensingProduct -Filter "ApplicationID='55c92734-d682-4d71-983e-d6ec3f16059f' AND PartialProductKey IS NOT NULL"|Select-Object -First 1
  if($lp){$r.act=[ordered]@{status=[int64]$lp.LicenseStatus;product=[string]$lp.Name;channel=[string]$lp.ProductKeyChannel}}
}catch{}
try{
  $r.av=@(Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct|ForEach-Object{
    [ordered]@{name=[string]$_.displayName;state=[int64]$_.productState}})
}catch{}
$r.def=$null
try{
  $m=Get-MpComputerStatus -ErrorAction Stop
  $d=[ordered]@{enabled=[bool]$m.AntivirusEnabled;realtime=[bool]$m.RealTimeProtectionEnabled;sigdate=''}
  if($m.AntivirusSignatureLastUpdated){$d.sigdate=$m.AntivirusSignatureLastUpdated.ToUniversalTime().ToString('o')}
  $r.def=$d
}catch{}
try{
  $r.fw=@(Get-NetFirewallProfile|ForEach-Object{[ordered]@{name=[string]$_.Name;enabled=([string]$_.Enabled -eq 'True')}})
}catch{}
try{
  $h=Get-HotFix|Where-Object{$_.InstalledOn}|Sort-Object InstalledOn -Descending|Select-Object -First 1
  if($h){$r.hf=[ordered]@{id=[string]$h.HotFixID;date=([datetime]$h.InstalledOn).ToUniversalTime().ToString('o')}}
}catch{}
$r.reboot=[bool]((Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending') -or (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired'))
$r.hw=$hw
ConvertTo-Json -InputObject $r -Compress -Depth 6
)PS";

}  // namespace zelk::sysinfo
