# Help-request form. "Request help" checks the name and the help type and
# writes the request as a JSON object; the code link writes CODE. Both exit 0;
# Cancel or closing exits 1.
wm title . [zenv ZELK_TITLE]
fixedDialog . 504 561

set x 14
set y 12
ttk::label .intro -text [zmsg] -wraplength 480 -justify left -anchor nw
place .intro -x $x -y $y -width 480 -height 44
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
    place .l_$key -x $x -y $y -width 480 -height 20
    place .$key -x $x -y [expr {$y + 21}] -width 476
    incr y 54
}

set types {}
foreach t [split [zenv ZELK_TYPES] "\n"] {
    if {$t ne ""} { lappend types $t }
}
ttk::label .l_type -text "What do you need help with? *"
ttk::combobox .type -state readonly -values $types
place .l_type -x $x -y $y -width 480 -height 20
place .type -x $x -y [expr {$y + 21}] -width 476
incr y 56

ttk::label .l_desc -text "Tell us a little about the problem"
text .desc -wrap word -relief sunken -borderwidth 1 -yscrollcommand {.desc_sb set}
ttk::scrollbar .desc_sb -orient vertical -command {.desc yview}
place .l_desc -x $x -y $y -width 480 -height 20
place .desc -x $x -y [expr {$y + 21}] -width 460 -height 90
place .desc_sb -x [expr {$x + 460}] -y [expr {$y + 21}] -width 16 -height 90
# At most 2000 characters, however they were typed or pasted.
bind .desc <<Modified>> {
    if {[string length [.desc get 1.0 end-1c]] > 2000} { .desc delete 1.0+2000c end-1c }
    .desc edit modified 0
}
incr y 122

link .code "I have a 6-digit code from my technician" { answer CODE }
place .code -x 14 -y [expr {$y + 6}] -width 280 -height 22
ttk::button .submit -text "Request help" -command submit
ttk::button .cancel -text "Cancel" -command { exit 1 }
place .submit -x 300 -y $y -width 110 -height 32
place .cancel -x 416 -y $y -width 74 -height 32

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

keys . "" { .cancel invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
raise .
focus -force [expr {[.name get] eq "" ? ".name" : ".type"}]
