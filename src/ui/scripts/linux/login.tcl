# Sign-in window. "Sign in" needs an e-mail address and a password and writes
# them as a JSON object; the link writes SIGNUP. Both exit 0; Cancel or
# closing exits 1.
wm title . [zenv ZELK_TITLE]
fixedDialog . 444 291

ttk::label .intro -text [zmsg] -wraplength [px 420] -justify left -anchor nw
at .intro 14 12 420 44
ttk::label .l_email -text "Email"
ttk::entry .email
.email insert 0 [zenv ZELK_EMAIL]
at .l_email 14 62 420 20
at .email 14 83 416
ttk::label .l_password -text "Password"
ttk::entry .password -show "\u2022"
at .l_password 14 116 420 20
at .password 14 137 416
# The error line may be a long message (the sign-up advice): it wraps into
# the room above the buttons.
ttk::label .err -text [zenv ZELK_ERR] -foreground firebrick -wraplength [px 420] -justify left -anchor nw
at .err 14 168 420 56

link .signup "No account yet? Create one" { answer SIGNUP }
at .signup 14 232 220 22
ttk::button .signin -text "Sign in" -command signin -default active
ttk::button .cancel -text "Cancel" -command { exit 1 }
at .signin 250 226 90 32
at .cancel 346 226 84 32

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
