# Balloon: a second, temporary notification-area icon shows the notice for 8
# seconds, then goes away.
$icon = New-Object System.Windows.Forms.NotifyIcon
$icon.Icon = [System.Drawing.SystemIcons]::Information
$icon.Visible = $true
$icon.ShowBalloonTip(8000, $env:ZELK_TITLE, (Get-ZelkMsg), [System.Windows.Forms.ToolTipIcon]::Info)
Start-Sleep -Seconds 9
$icon.Dispose()
exit 0
