# Input: a message above one line of input. OK writes the input (no line end)
# and exits 0; Cancel or closing exits 1.
wm title . [zenv ZELK_TITLE]
fixedDialog . 464 341

text .msg -wrap word -relief sunken -borderwidth 1 -yscrollcommand {.sb set}
ttk::scrollbar .sb -orient vertical -command {.msg yview}
.msg insert end [zmsg]
.msg configure -state disabled
place .msg -x 12 -y 12 -width 424 -height 240
place .sb -x 436 -y 12 -width 16 -height 240

ttk::entry .input
place .input -x 12 -y 262 -width 440

ttk::button .ok -text "OK" -command { answer [.input get] }
ttk::button .cancel -text "Cancel" -command { exit 1 }
place .ok -x 296 -y 296 -width 75
place .cancel -x 377 -y 296 -width 75

keys . { .ok invoke } { .cancel invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
.msg see end
raise .
focus -force .input
