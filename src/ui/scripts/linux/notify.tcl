# Balloon: a small notice at the lower right of the desktop's work area with
# the information icon. It is no window of the window manager's (no frame,
# never the keyboard focus) and closes itself after 8 seconds, or when clicked.
wm withdraw .
wm overrideredirect . 1
wm attributes . -topmost 1

frame .border -background "#8c8c8c" -padx 1 -pady 1
ttk::frame .border.f -padding [px 12]
ttk::label .border.f.icon -image ::tk::icons::information
ttk::label .border.f.title -text [zenv ZELK_TITLE] -font zelkBold
ttk::label .border.f.text -text [zmsg] -wraplength [px 300] -justify left
grid .border.f.icon -row 0 -column 0 -rowspan 2 -sticky n -padx [list 0 [px 10]]
grid .border.f.title -row 0 -column 1 -sticky w
grid .border.f.text -row 1 -column 1 -sticky w -pady [list [px 4] 0]
pack .border.f -fill both -expand 1
pack .border -fill both -expand 1

bind all <Button-1> { exit 0 }
update idletasks
lassign [workArea .] ax ay aw ah
set x [expr {$ax + $aw - [winfo reqwidth .] - [px 16]}]
set y [expr {$ay + $ah - [winfo reqheight .] - [px 16]}]
wm geometry . +$x+$y
wm deiconify .
raise .
after 8000 { exit 0 }
