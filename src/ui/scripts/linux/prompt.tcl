# Input: a question above one line of input. OK writes the input (no line
# end) and exits 0; Cancel or closing exits 1. The question is plain text, so
# only the input looks like a place to type; the window is as tall as it needs.
wm title . [zenv ZELK_TITLE]

ttk::frame .f -padding [px 12]
ttk::label .f.msg -text [zmsg] -wraplength [px 440] -justify left -anchor nw
ttk::entry .f.input -width 1
ttk::frame .f.buttons
ttk::button .f.buttons.ok -text "OK" -command { answer [.f.input get] } -default active
ttk::button .f.buttons.cancel -text "Cancel" -command { exit 1 }
pack .f.buttons.cancel -side right
pack .f.buttons.ok -side right -padx [list 0 [px 6]]
grid .f.msg -row 0 -sticky we -pady [list 0 [px 10]]
grid .f.input -row 1 -sticky we
grid .f.buttons -row 2 -sticky e -pady [list [px 10] 0]
grid columnconfigure .f 0 -minsize [px 440]
pack .f -fill both -expand 1

keys . { .f.buttons.ok invoke } { .f.buttons.cancel invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

update idletasks
fixedDialog . [expr {round([winfo reqwidth .] / $::zscale)}] [expr {round([winfo reqheight .] / $::zscale)}]
raise .
focus -force .f.input
