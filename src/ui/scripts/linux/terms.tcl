# Terms of service: "I agree" is enabled exactly while the box is ticked;
# only "I agree" with the box ticked exits 0.
wm title . "Remote Support: terms of service"
fixedDialog . 624 601

text .terms -wrap word -background white -relief sunken -borderwidth 1 -yscrollcommand {.sb set}
ttk::scrollbar .sb -orient vertical -command {.terms yview}
.terms insert end [zmsg]
.terms configure -state disabled
place .terms -x 12 -y 12 -width 584 -height 470
place .sb -x 596 -y 12 -width 16 -height 470

set agreed 0
ttk::checkbutton .check -variable agreed -command update_agree \
    -text "I have read and agree to these terms, and I am allowed to give access to this computer."
place .check -x 12 -y 492 -width 600 -height 40

proc update_agree {} {
    .agree state [expr {$::agreed ? "!disabled" : "disabled"}]
}
proc agree {} {
    if {$::agreed} { exit 0 }
}

ttk::button .agree -text "I agree" -command agree
ttk::button .decline -text "Decline" -command { exit 1 }
place .agree -x 416 -y 544 -width 96 -height 32
place .decline -x 518 -y 544 -width 94 -height 32
update_agree

keys . { if {$::agreed} { .agree invoke } } { .decline invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
.terms mark set insert 1.0
.terms see 1.0
raise .
focus -force .check
