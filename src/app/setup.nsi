; The installer for unattended PCs (NSIS; scripts/dist-windows builds it): per user, no
; administrator. It unpacks the program into its own temporary folder and runs the program's
; install, which copies it into %LOCALAPPDATA%\Programs\zelk, enrolls the computer and registers
; jump at logon; the installer ends with install's exit status.
;
; Silent, for managed deployment:  zelk-agent-setup.exe /S /CODE=<install code> /UNATTENDED=yes
; /UNATTENDED is yes, no or ask (the default: the program asks). Development builds also take
; /SERVER='<url>' /PIN='<pin>', which release builds refuse as the program does (a value with a
; slash in it is quoted: the switches are separated by slashes).
;
; Defines from dist-windows: AGENT, OUTFILE, ICON, VERSION (x.y.z), ORG.
Target amd64-unicode  ; 64-bit, as the program: Windows on arm64 and x64 run it, and no 32-bit layer is needed
!include "FileFunc.nsh"

Name "Remote Support"
OutFile "${OUTFILE}"
Icon "${ICON}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ShowInstDetails nevershow
AutoCloseWindow true
Page instfiles

VIProductVersion "${VERSION}.0"
VIAddVersionKey "CompanyName" "${ORG}"
VIAddVersionKey "FileDescription" "Remote Support setup"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "ProductName" "Remote Support"
VIAddVersionKey "LegalCopyright" "${ORG}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "OriginalFilename" "zelk-agent-setup.exe"

Section
  ${GetParameters} $0
  ${GetOptions} $0 "/CODE=" $1
  ${GetOptions} $0 "/UNATTENDED=" $2
  StrCmp $2 "" 0 +2
    StrCpy $2 "ask"
  StrCpy $5 '-token "$1" -unattended "$2"'
  ClearErrors
  ${GetOptions} $0 "/SERVER=" $3
  IfErrors +3
    ${GetOptions} $0 "/PIN=" $4
    StrCpy $5 '$5 -server "$3" -pin "$4"'
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=zelk-agent.exe" "${AGENT}"
  ExecWait '"$PLUGINSDIR\zelk-agent.exe" install $5' $6
  SetOutPath "$TEMP"  ; so the plug-ins folder can go
  SetErrorLevel $6
SectionEnd
