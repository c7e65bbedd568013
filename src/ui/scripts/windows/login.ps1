# Sign-in window. "Sign in" needs an e-mail address and a password and writes
# them as a JSON object; the link writes SIGNUP. Both exit 0; Cancel or
# closing exits 1.
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
$form = New-Dialog $env:ZELK_TITLE 460 330
$form.Font = New-Object System.Drawing.Font('Segoe UI', 10)
$script:result = $null

$intro = New-Control Label 14 12 420 44
$intro.Text = Get-ZelkMsg
$form.Controls.Add($intro)

$emailLabel = New-Control Label 14 62 420 20
$emailLabel.Text = 'Email'
$form.Controls.Add($emailLabel)
$email = New-Control TextBox 14 83 416 0
$email.Text = $env:ZELK_EMAIL
$form.Controls.Add($email)

$passwordLabel = New-Control Label 14 116 420 20
$passwordLabel.Text = 'Password'
$form.Controls.Add($passwordLabel)
$password = New-Control TextBox 14 137 416 0
$password.UseSystemPasswordChar = $true
$form.Controls.Add($password)

# The error line may be a long message (the sign-up advice): it wraps into the
# room above the buttons.
$err = New-Control Label 14 168 420 56
$err.ForeColor = [System.Drawing.Color]::Firebrick
$err.Text = $env:ZELK_ERR
$form.Controls.Add($err)

$signup = New-Control LinkLabel 14 232 220 22
$signup.Text = 'No account yet? Create one'
$signup.Add_LinkClicked({
    $script:result = 'SIGNUP'
    $form.DialogResult = 'OK'
})
$form.Controls.Add($signup)

$signin = New-Control Button 250 226 90 32
$signin.Text = 'Sign in'
$signin.Add_Click({
    if ($email.Text.Trim() -eq '' -or $password.Text -eq '') {
        $err.Text = 'Please enter your email and password.'
        return
    }
    $script:result = [ordered]@{ email = $email.Text.Trim(); password = $password.Text } | ConvertTo-Json -Compress
    $form.DialogResult = 'OK'
})
$form.Controls.Add($signin)
$form.AcceptButton = $signin

$cancel = New-Control Button 346 226 84 32
$cancel.Text = 'Cancel'
$cancel.DialogResult = 'Cancel'
$form.Controls.Add($cancel)
$form.CancelButton = $cancel

$form.Add_Shown({
    $form.Activate()
    if ($email.Text -eq '') { $email.Focus() } else { $password.Focus() }
})

Set-ZelkScale $form
if ($form.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK -and $null -ne $script:result) {
    Write-Answer $script:result
    exit 0
}
exit 1
