# Terms of service: "I agree" is enabled exactly while the box is ticked;
# only "I agree" with the box ticked exits 0.
wm title . "Remote Support: terms of service"
fixedDialog . 624 601

text .terms -wrap word -background white -relief sunken -borderwidth 1 -padx [px 6] -pady [px 4] \
    -yscrollcommand {.sb set}
ttk::scrollbar .sb -orient vertical -command {.terms yview}
.terms insert end [zmsg]
.terms configure -state disabled
at .terms 12 12 584 470
at .sb 596 12 16 470

set agreed 0
# The sentence is long for one line: its style wraps it.
ttk::style configure Wrap.TCheckbutton -wraplength [px 570]
ttk::checkbutton .check -variable agreed -command update_agree -style Wrap.TCheckbutton \
    -text "I have read and agree to these terms, and I am allowed to give access to this computer."
at .check 12 492 600 40

proc update_agree {} {
    .agree state [expr {$::agreed ? "!disabled" : "disabled"}]
}
proc agree {} {
    if {$::agreed} { exit 0 }
}

ttk::button .agree -text "I agree" -command agree -default active
ttk::button .decline -text "Decline" -command { exit 1 }
at .agree 416 544 96 32
at .decline 518 544 94 32
update_agree

keys . { if {$::agreed} { .agree invoke } } { .decline invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
.terms mark set insert 1.0
.terms see 1.0
raise .
focus -force .check
