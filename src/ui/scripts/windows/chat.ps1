# Chat window. Reads one JSON object per line from the agent on standard input
# (one asynchronous line read kept pending, taken by a timer) and writes the
# user's messages as JSON lines (CR LF, flushed) on standard output. The end of
# standard input, or "close", ends the window.
#
# The keyboard moves here only when the user asks for the window ("show", from
# the tray's "Chat with technician..."). A technician's message or a new
# session brings the window up and on top without activating it, and flashes
# its taskbar button: what the user types for another window (a password, say)
# never lands in the chat box, where Enter would send it. The agent does that
# part itself, on the window whose handle this script names at its start
# ({"t": "window", "handle": ...}): no code is compiled here and nothing is
# called outside Windows Forms.
$utf8 = New-Object System.Text.UTF8Encoding($false)
$in = New-Object System.IO.StreamReader([Console]::OpenStandardInput(), $utf8)
$out = New-Object System.IO.StreamWriter([Console]::OpenStandardOutput(), $utf8)
$out.NewLine = "`r`n"
$out.AutoFlush = $true
$script:quitting = $false
$script:pending = $in.ReadLineAsync()

$orange = [System.Drawing.Color]::FromArgb(232, 74, 31)
$colours = @{
    tech   = $orange
    you    = [System.Drawing.Color]::FromArgb(43, 108, 212)
    notice = [System.Drawing.Color]::FromArgb(110, 110, 110)
}
$headerFont = New-Object System.Drawing.Font('Segoe UI', 9, [System.Drawing.FontStyle]::Bold)
$bodyFont = New-Object System.Drawing.Font('Segoe UI', 10)

$form = New-Object System.Windows.Forms.Form
$form.Text = $env:ZELK_TITLE
$form.Size = New-Size 440 540
$form.MinimumSize = New-Size 340 360
$form.ShowInTaskbar = $true
$form.Font = $bodyFont
$form.StartPosition = 'Manual'

# Top bar: the banner and "End session".
$top = New-Object System.Windows.Forms.Panel
$top.Dock = 'Top'
$top.Height = 40
$top.BackColor = $orange
$banner = New-Object System.Windows.Forms.Label
$banner.Dock = 'Fill'
$banner.TextAlign = 'MiddleLeft'
$banner.ForeColor = [System.Drawing.Color]::White
$banner.Font = New-Object System.Drawing.Font('Segoe UI', 10, [System.Drawing.FontStyle]::Bold)
$banner.Padding = New-Object System.Windows.Forms.Padding(10, 0, 0, 0)
$banner.Text = $env:ZELK_STATUS
$end = New-Object System.Windows.Forms.Button
$end.Text = 'End session'
$end.Dock = 'Right'
$end.Width = 110
$end.FlatStyle = 'Flat'
$end.FlatAppearance.BorderSize = 0
$end.ForeColor = [System.Drawing.Color]::White
$end.BackColor = [System.Drawing.Color]::FromArgb(180, 50, 20)
$top.Controls.Add($banner)
$top.Controls.Add($end)

# History.
$history = New-Object System.Windows.Forms.RichTextBox
$history.Dock = 'Fill'
$history.ReadOnly = $true
$history.BorderStyle = 'None'
$history.BackColor = [System.Drawing.Color]::White
$history.DetectUrls = $false

# Bottom bar: the input and "Send" (the accept button, so Enter sends).
$bottom = New-Object System.Windows.Forms.Panel
$bottom.Dock = 'Bottom'
$bottom.Height = 46
$bottom.Padding = New-Object System.Windows.Forms.Padding(8)
$entry = New-Object System.Windows.Forms.TextBox
$entry.Dock = 'Fill'
$entry.MaxLength = 4000
$send = New-Object System.Windows.Forms.Button
$send.Text = 'Send'
$send.Dock = 'Right'
$send.Width = 84
$bottom.Controls.Add($entry)
$bottom.Controls.Add($send)

$form.Controls.Add($history)
$form.Controls.Add($top)
$form.Controls.Add($bottom)
$form.AcceptButton = $send
Set-ZelkScale $form
# 16 pixels (at 96 dots per inch) inside the lower right corner of the working
# area, wherever it is first shown from.
$area = [System.Windows.Forms.Screen]::PrimaryScreen.WorkingArea
$inset = [int](16 * $form.CurrentAutoScaleDimensions.Width / 96)
$form.Location = New-Point ($area.Right - $form.Width - $inset) ($area.Bottom - $form.Height - $inset)
# The window exists, hidden, so lines can be added before it is first shown
# and the agent can bring it up.
[void]$form.Handle
[void]$history.Handle

function Add-Line([string]$who, [string]$kind, [string]$ts, [string]$body) {
    $history.SelectionStart = $history.TextLength
    $history.SelectionLength = 0
    $history.SelectionFont = $headerFont
    $history.SelectionColor = $colours[$kind]
    $history.AppendText("$who   $ts`n")
    $history.SelectionFont = $bodyFont
    $history.SelectionColor = [System.Drawing.Color]::Black
    $history.AppendText("$body`n`n")
    $history.SelectionStart = $history.TextLength
    $history.ScrollToCaret()
}

# Brings the window up, on top and active, with the focus in the input (the
# agent has let this process take the foreground before it asks).
function Show-Front {
    if (-not $form.Visible) { $form.Show() }
    $form.WindowState = 'Normal'
    $form.TopMost = $true
    $form.TopMost = $false
    $form.Activate()
    [void]$entry.Focus()
}

function Stop-Window {
    $script:quitting = $true
    $timer.Stop()
    $form.Close()
    [System.Windows.Forms.Application]::ExitThread()
}

function Write-Line($object) {
    try { $out.WriteLine(($object | ConvertTo-Json -Compress)) } catch { Stop-Window }
}

$send.Add_Click({
    $text = $entry.Text.Trim()
    if ($text -eq '') { return }
    Write-Line ([ordered]@{ t = 'send'; body = $text })
    Add-Line 'You' 'you' ((Get-Date).ToString('HH:mm')) $text
    $entry.Clear()
})

$end.Add_Click({
    $answer = [System.Windows.Forms.MessageBox]::Show($form, 'End the support session now? The technician will be disconnected.', $env:ZELK_TITLE, 'YesNo', 'Question', 'Button2')
    if ($answer -eq [System.Windows.Forms.DialogResult]::Yes) { Write-Line ([ordered]@{ t = 'end' }) }
})

# The user's close button only hides the window; the session goes on. Any other
# close (Windows shutting down or logging off, Task Manager) ends it.
$form.Add_FormClosing({
    param($sender, $e)
    if (-not $script:quitting -and $e.CloseReason -eq [System.Windows.Forms.CloseReason]::UserClosing) {
        $e.Cancel = $true
        $form.Hide()
    }
})
$form.Add_FormClosed({ [System.Windows.Forms.Application]::ExitThread() })

$timer = New-Object System.Windows.Forms.Timer
$timer.Interval = 150
$timer.Add_Tick({
    while ($script:pending.IsCompleted) {
        $line = $null
        try { $line = $script:pending.Result } catch { }
        if ($null -eq $line) { Stop-Window; return }
        $script:pending = $in.ReadLineAsync()
        try { $m = $line | ConvertFrom-Json } catch { continue }
        if ($null -eq $m -or $m -isnot [System.Management.Automation.PSCustomObject]) { continue }
        switch ([string]$m.t) {
            'msg'    { Add-Line $m.who 'tech' $m.ts $m.body }
            'hist'   { Add-Line $m.who 'tech' $m.ts $m.body }
            'mine'   { Add-Line $m.who 'you' $m.ts $m.body }
            'sys'    { Add-Line $m.who 'notice' $m.ts $m.body }
            'status' { $banner.Text = [string]$m.text }
            'show'   { Show-Front }
            'close'  { Stop-Window; return }
        }
    }
})
$timer.Start()
Write-Line ([ordered]@{ t = 'window'; handle = [string]$form.Handle.ToInt64() })

# The window stays hidden until the agent brings it up or asks for it ("show").
[System.Windows.Forms.Application]::Run()
exit 0
