# Message: an OK box with the information icon.
$null = Show-Box (Get-ZelkMsg) $env:ZELK_TITLE 'OK' 'Information' 'Button1'
exit 0
