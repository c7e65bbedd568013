# Sign-in window. "Sign in" needs an e-mail address and a password and writes
# them as a JSON object; the link writes SIGNUP. Both exit 0; Cancel or
# closing exits 1.
wm title . [zenv ZELK_TITLE]
fixedDialog . 444 291

ttk::label .intro -text [zmsg] -wraplength 420 -justify left -anchor nw
place .intro -x 14 -y 12 -width 420 -height 44
ttk::label .l_email -text "Email"
ttk::entry .email
.email insert 0 [zenv ZELK_EMAIL]
place .l_email -x 14 -y 62 -width 420 -height 20
place .email -x 14 -y 83 -width 416
ttk::label .l_password -text "Password"
ttk::entry .password -show "\u2022"
place .l_password -x 14 -y 116 -width 420 -height 20
place .password -x 14 -y 137 -width 416
ttk::label .err -text [zenv ZELK_ERR] -foreground firebrick
place .err -x 14 -y 168 -width 420 -height 22

link .signup "No account yet? Create one" { answer SIGNUP }
place .signup -x 14 -y 232 -width 220 -height 22
ttk::button .signin -text "Sign in" -command signin
ttk::button .cancel -text "Cancel" -command { exit 1 }
place .signin -x 250 -y 226 -width 90 -height 32
place .cancel -x 346 -y 226 -width 84 -height 32

proc signin {} {
    set email [string trim [.email get]]
    set password [.password get]
    if {$email eq "" || $password eq ""} {
        .err configure -text "Please enter your email and password."
        return
    }
    answer [jobj email $email password $password]
}

keys . { .signin invoke } { .cancel invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
raise .
focus -force [expr {[.email get] eq "" ? ".email" : ".password"}]
