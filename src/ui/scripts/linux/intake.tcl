# Help-request form. "Request help" checks the name and the help type and
# writes the request as a JSON object; the code link writes CODE. Both exit 0;
# Cancel or closing exits 1. Enter in a one-line field presses "Request help".
wm title . [zenv ZELK_TITLE]
fixedDialog . 504 561

set x 14
set y 12
ttk::label .intro -text [zmsg] -wraplength [px 480] -justify left -anchor nw
at .intro $x $y 480 44
incr y 50

set fields {
    name    "Your name *"                       ZELK_NAME
    company "Business or organization (if any)" ZELK_COMPANY
    phone   "Phone number"                      ZELK_PHONE
    email   "Email"                             ZELK_EMAIL
}
foreach {key label var} $fields {
    ttk::label .l_$key -text $label
    ttk::entry .$key
    .$key insert 0 [zenv $var]
    at .l_$key $x $y 480 20
    at .$key $x [expr {$y + 21}] 476
    incr y 54
}

set types {}
foreach t [split [zenv ZELK_TYPES] "\n"] {
    if {$t ne ""} { lappend types $t }
}
ttk::label .l_type -text "What do you need help with? *"
ttk::combobox .type -state readonly -values $types
at .l_type $x $y 480 20
at .type $x [expr {$y + 21}] 476
incr y 56

ttk::label .l_desc -text "Tell us a little about the problem"
text .desc -wrap word -relief sunken -borderwidth 1 -padx [px 4] -pady [px 2] -yscrollcommand {.desc_sb set}
ttk::scrollbar .desc_sb -orient vertical -command {.desc yview}
at .l_desc $x $y 480 20
at .desc $x [expr {$y + 21}] 460 90
at .desc_sb [expr {$x + 460}] [expr {$y + 21}] 16 90
# At most 2000 characters, however they were typed or pasted.
bind .desc <<Modified>> {
    if {[string length [.desc get 1.0 end-1c]] > 2000} { .desc delete 1.0+2000c end-1c }
    .desc edit modified 0
}
incr y 122

link .code "I have a 6-digit code from my technician" { answer CODE }
at .code 14 [expr {$y + 6}] 280 22
ttk::button .submit -text "Request help" -command submit -default active
ttk::button .cancel -text "Cancel" -command { exit 1 }
at .submit 300 $y 110 32
at .cancel 416 $y 74 32

proc submit {} {
    set title [zenv ZELK_TITLE]
    if {[string trim [.name get]] eq ""} {
        box -parent . -type ok -title $title -message "Please enter your name."
        focus .name
        return
    }
    if {[.type current] < 0} {
        box -parent . -type ok -title $title -message "Please choose what you need help with."
        focus .type
        return
    }
    answer [jobj name [string trim [.name get]] company [string trim [.company get]] \
        phone [string trim [.phone get]] email [string trim [.email get]] \
        type [.type get] description [string trim [.desc get 1.0 end-1c]]]
}

# Enter in a one-line field (the list included, while it is closed) presses the default button.
foreach w {.name .company .phone .email .type} {
    bind $w <Return> { .submit invoke; break }
    bind $w <KP_Enter> { .submit invoke; break }
}
keys . "" { .cancel invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
raise .
focus -force [expr {[.name get] eq "" ? ".name" : ".type"}]
