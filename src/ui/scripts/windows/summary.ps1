# Summary window: the text, "Save to Desktop" (UTF-8 with a byte-order mark,
# replacing an existing file) and "Close".
$text = Get-ZelkMsg
$form = New-Object System.Windows.Forms.Form
$form.Text = $env:ZELK_TITLE
$form.Size = New-Size 640 560
$form.StartPosition = 'CenterScreen'
$form.TopMost = $true
$form.Font = New-Object System.Drawing.Font('Segoe UI', 10)
$form.BackColor = [System.Drawing.Color]::White

# The text keeps a margin from the window's edges.
$margin = New-Object System.Windows.Forms.Panel
$margin.Dock = 'Fill'
$margin.Padding = New-Object System.Windows.Forms.Padding(12, 10, 0, 0)

$view = New-Object System.Windows.Forms.TextBox
$view.Multiline = $true
$view.ReadOnly = $true
$view.BackColor = [System.Drawing.Color]::White
$view.BorderStyle = 'None'
$view.ScrollBars = 'Vertical'
$view.Dock = 'Fill'
$view.Text = $text

$margin.Controls.Add($view)

$bar = New-Object System.Windows.Forms.Panel
$bar.Dock = 'Bottom'
$bar.BackColor = [System.Drawing.SystemColors]::Control
$bar.Height = 48
$bar.Padding = New-Object System.Windows.Forms.Padding(8)

$save = New-Object System.Windows.Forms.Button
$save.Text = 'Save to Desktop'
$save.Dock = 'Left'
$save.Width = 150
$save.Add_Click({
    try {
        $name = [System.IO.Path]::GetFileName($env:ZELK_FILE)
        $path = Join-Path ([Environment]::GetFolderPath('Desktop')) $name
        [System.IO.File]::WriteAllText($path, $text, (New-Object System.Text.UTF8Encoding($true)))
        $save.Text = 'Saved to Desktop'
        $save.Enabled = $false
    } catch {
        # The button stays, so the user can try again.
        [void][System.Windows.Forms.MessageBox]::Show($form, "The file could not be saved on your Desktop:`r`n$($_.Exception.Message)", $env:ZELK_TITLE, 'OK', 'Error')
    }
})

$close = New-Object System.Windows.Forms.Button
$close.Text = 'Close'
$close.Dock = 'Right'
$close.Width = 100
$close.DialogResult = 'OK'

$bar.Controls.Add($save)
$bar.Controls.Add($close)
$form.Controls.Add($margin)
$form.Controls.Add($bar)
$form.AcceptButton = $close

$form.Add_Shown({
    $form.Activate()
    $view.SelectionStart = 0
    $view.SelectionLength = 0
    $close.Focus()
})
Set-ZelkScale $form
[void]$form.ShowDialog()
exit 0
