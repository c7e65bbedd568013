# Help-request form. "Request help" checks the name and the help type and
# writes the request as a JSON object; the code link writes CODE. Both exit 0;
# Cancel or closing exits 1. Enter in a one-line field presses "Request help".
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
$title = $env:ZELK_TITLE
$form = New-Dialog $title 520 600
$form.Font = New-Object System.Drawing.Font('Segoe UI', 10)
$script:result = $null

$y = 12
$intro = New-Control Label 14 $y 480 44
$intro.Text = Get-ZelkMsg
$form.Controls.Add($intro)
$y += 50

$boxes = @{}
foreach ($f in @(@('name', 'Your name *', $env:ZELK_NAME),
                 @('company', 'Business or organization (if any)', $env:ZELK_COMPANY),
                 @('phone', 'Phone number', $env:ZELK_PHONE),
                 @('email', 'Email', $env:ZELK_EMAIL))) {
    $label = New-Control Label 14 $y 480 20
    $label.Text = $f[1]
    $form.Controls.Add($label)
    $box = New-Control TextBox 14 ($y + 21) 476 0
    $box.Text = $f[2]
    $form.Controls.Add($box)
    $boxes[$f[0]] = $box
    $y += 54
}

$typeLabel = New-Control Label 14 $y 480 20
$typeLabel.Text = 'What do you need help with? *'
$form.Controls.Add($typeLabel)
$type = New-Control ComboBox 14 ($y + 21) 476 0
$type.DropDownStyle = 'DropDownList'
foreach ($t in ("$env:ZELK_TYPES" -split "`n")) {
    if ($t -ne '') { [void]$type.Items.Add($t) }
}
$form.Controls.Add($type)
$y += 56

$descLabel = New-Control Label 14 $y 480 20
$descLabel.Text = 'Tell us a little about the problem'
$form.Controls.Add($descLabel)
$desc = New-Control TextBox 14 ($y + 21) 476 90
$desc.Multiline = $true
$desc.ScrollBars = 'Vertical'
$desc.MaxLength = 2000
# Enter here starts a new line rather than pressing "Request help".
$desc.AcceptsReturn = $true
$form.Controls.Add($desc)
$y += 122

$code = New-Control LinkLabel 14 ($y + 6) 280 22
$code.Text = 'I have a 6-digit code from my technician'
$code.Add_LinkClicked({
    $script:result = 'CODE'
    $form.DialogResult = 'OK'
})
$form.Controls.Add($code)

$submit = New-Control Button 300 $y 110 32
$submit.Text = 'Request help'
$submit.Add_Click({
    if ($boxes['name'].Text.Trim() -eq '') {
        [void][System.Windows.Forms.MessageBox]::Show($form, 'Please enter your name.', $title)
        $boxes['name'].Focus()
        return
    }
    if ($type.SelectedIndex -lt 0) {
        [void][System.Windows.Forms.MessageBox]::Show($form, 'Please choose what you need help with.', $title)
        $type.Focus()
        return
    }
    $script:result = [ordered]@{
        name        = $boxes['name'].Text.Trim()
        company     = $boxes['company'].Text.Trim()
        phone       = $boxes['phone'].Text.Trim()
        email       = $boxes['email'].Text.Trim()
        type        = [string]$type.SelectedItem
        description = $desc.Text.Trim()
    } | ConvertTo-Json -Compress
    $form.DialogResult = 'OK'
})
$form.Controls.Add($submit)
$form.AcceptButton = $submit

$cancel = New-Control Button 416 $y 74 32
$cancel.Text = 'Cancel'
$cancel.DialogResult = 'Cancel'
$form.Controls.Add($cancel)
$form.CancelButton = $cancel

$form.Add_Shown({
    $form.Activate()
    if ($boxes['name'].Text -eq '') { $boxes['name'].Focus() } else { $type.Focus() }
})

Set-ZelkScale $form
if ($form.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK -and $null -ne $script:result) {
    Write-Answer $script:result
    exit 0
}
exit 1
