# Shared by every window script of the agent (put in front of each one).
# The agent hands texts over in ZELK_ variables; a text too long for a
# variable comes on standard input instead of ZELK_MSG.
$ErrorActionPreference = 'Stop'
# The agent starts this process DPI aware (the HighDpiAware compatibility
# layer, so that Windows does not stretch the window's bitmap); anything the
# window starts is left as it would be.
Remove-Item Env:__COMPAT_LAYER -ErrorAction SilentlyContinue
# Progress and information records would go to standard error, where the agent
# reads any text as the window having failed.
$ProgressPreference = 'SilentlyContinue'
$InformationPreference = 'SilentlyContinue'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
[System.Windows.Forms.Application]::EnableVisualStyles()

function Get-ZelkMsg {
    if ($null -ne $env:ZELK_MSG) { return $env:ZELK_MSG }
    $reader = New-Object System.IO.StreamReader([Console]::OpenStandardInput(), (New-Object System.Text.UTF8Encoding($false)))
    return $reader.ReadToEnd()
}

# Writes the answer to standard output as UTF-8 (no byte-order mark, no line end).
function Write-Answer([string]$text) {
    $bytes = (New-Object System.Text.UTF8Encoding($false)).GetBytes($text)
    $out = [Console]::OpenStandardOutput()
    $out.Write($bytes, 0, $bytes.Length)
    $out.Flush()
}

# Sizes and places in these scripts are pixels at 96 dots per inch. Called once
# every control is on the form: Windows Forms then scales the form and all on
# it to the screen's dots per inch (fonts are in points and follow by themselves).
function Set-ZelkScale($form) {
    $form.AutoScaleMode = [System.Windows.Forms.AutoScaleMode]::Dpi
    $form.AutoScaleDimensions = New-Object System.Drawing.SizeF(96, 96)
}

function New-Point([int]$x, [int]$y) { New-Object System.Drawing.Point($x, $y) }
function New-Size([int]$w, [int]$h) { New-Object System.Drawing.Size($w, $h) }

# A top-most fixed dialog centred on the screen, without minimise and maximise boxes.
function New-Dialog([string]$title, [int]$w, [int]$h) {
    $f = New-Object System.Windows.Forms.Form
    $f.Text = $title
    $f.Size = New-Size $w $h
    $f.StartPosition = 'CenterScreen'
    $f.FormBorderStyle = 'FixedDialog'
    $f.MaximizeBox = $false
    $f.MinimizeBox = $false
    $f.TopMost = $true
    return $f
}

function New-Control([string]$type, [int]$x, [int]$y, [int]$w, [int]$h) {
    $c = New-Object "System.Windows.Forms.$type"
    $c.Location = New-Point $x $y
    if ($h -gt 0) { $c.Size = New-Size $w $h } else { $c.Width = $w }
    return $c
}

# A message box owned by an invisible top-most form that is not in the taskbar.
function Show-Box([string]$text, [string]$caption, $buttons, $icon, $default) {
    $owner = New-Object System.Windows.Forms.Form
    $owner.TopMost = $true
    $owner.ShowInTaskbar = $false
    $answer = [System.Windows.Forms.MessageBox]::Show($owner, $text, $caption, $buttons, $icon, $default)
    $owner.Dispose()
    return $answer
}
