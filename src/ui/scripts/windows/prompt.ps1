# Input: a question above one line of input. OK writes the input (no line
# end) and exits 0; Cancel or closing exits 1. The question is plain text, so
# only the input looks like a place to type.
$form = New-Dialog $env:ZELK_TITLE 480 380

$msg = New-Control Label 12 12 440 240
$msg.Text = Get-ZelkMsg
$form.Controls.Add($msg)

$entry = New-Control TextBox 12 262 440 0
$form.Controls.Add($entry)

$ok = New-Control Button 296 296 75 0
$ok.Text = 'OK'
$ok.DialogResult = 'OK'
$form.Controls.Add($ok)
$form.AcceptButton = $ok

$cancel = New-Control Button 377 296 75 0
$cancel.Text = 'Cancel'
$cancel.DialogResult = 'Cancel'
$form.Controls.Add($cancel)
$form.CancelButton = $cancel

$form.Add_Shown({
    $form.Activate()
    $entry.Focus()
})

Set-ZelkScale $form
if ($form.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) {
    Write-Answer $entry.Text
    exit 0
}
exit 1
