# Question: Yes exits 0, anything else 1. No is the default button.
$answer = Show-Box (Get-ZelkMsg) $env:ZELK_TITLE 'YesNo' 'Warning' 'Button2'
if ($answer -eq [System.Windows.Forms.DialogResult]::Yes) { exit 0 }
exit 1
