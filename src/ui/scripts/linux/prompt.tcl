# Input: a question above one line of input. OK writes the input (no line
# end) and exits 0; Cancel or closing exits 1. The question is plain text, so
# only the input looks like a place to type.
wm title . [zenv ZELK_TITLE]
fixedDialog . 464 341

ttk::label .msg -text [zmsg] -wraplength [px 440] -justify left -anchor nw
at .msg 12 12 440 240

ttk::entry .input
at .input 12 262 440

ttk::button .ok -text "OK" -command { answer [.input get] } -default active
ttk::button .cancel -text "Cancel" -command { exit 1 }
at .ok 296 296 75
at .cancel 377 296 75

keys . { .ok invoke } { .cancel invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
raise .
focus -force .input
