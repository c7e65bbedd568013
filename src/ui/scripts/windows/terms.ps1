# Terms of service: "I agree" is enabled exactly while the box is ticked;
# only "I agree" with the box ticked exits 0.
$form = New-Dialog 'Remote Support: terms of service' 640 640

$terms = New-Control TextBox 12 12 600 470
$terms.Multiline = $true
$terms.ReadOnly = $true
$terms.BackColor = [System.Drawing.Color]::White
$terms.ScrollBars = 'Vertical'
$terms.Text = Get-ZelkMsg
$form.Controls.Add($terms)

$check = New-Control CheckBox 12 492 600 40
$check.Text = 'I have read and agree to these terms, and I am allowed to give access to this computer.'
$form.Controls.Add($check)

$agree = New-Control Button 416 544 96 32
$agree.Text = 'I agree'
$agree.Enabled = $false
$agree.DialogResult = 'OK'
$form.Controls.Add($agree)
$form.AcceptButton = $agree

$decline = New-Control Button 518 544 94 32
$decline.Text = 'Decline'
$decline.DialogResult = 'Cancel'
$form.Controls.Add($decline)
$form.CancelButton = $decline

$check.Add_CheckedChanged({ $agree.Enabled = $check.Checked })
$form.Add_Shown({
    $form.Activate()
    $terms.SelectionStart = 0
    $terms.SelectionLength = 0
    $check.Focus()
})

Set-ZelkScale $form
if ($form.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK -and $check.Checked) { exit 0 }
exit 1
