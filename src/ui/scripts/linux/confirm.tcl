# Question: Yes exits 0, anything else 1. No is the default button. A list in
# the question ("  - ..." lines, as in the consent question) wraps with a
# hanging indent, so each item stays readable as one.
wm title . [zenv ZELK_TITLE]
wm resizable . 0 0
catch {wm attributes . -type dialog}
wm attributes . -topmost 1

ttk::frame .f -padding [list [px 16] [px 16] [px 16] [px 8]]
ttk::label .f.icon -image ::tk::icons::warning
text .f.msg -wrap word -borderwidth 0 -highlightthickness 0 -padx 0 -pady 0 -cursor "" \
    -background [ttk::style lookup TFrame -background] -font TkDefaultFont \
    -width [expr {[px 460] / [font measure TkDefaultFont 0]}] -height 1
set first 1
foreach line [split [zmsg] "\n"] {
    regexp {^( *)((?:- )?)} $line -> lead dash
    set indent [font measure TkDefaultFont "$lead$dash"]
    .f.msg tag configure hang$indent -lmargin2 $indent
    .f.msg insert end [expr {$first ? "" : "\n"}] {} $line hang$indent
    set first 0
}
.f.msg configure -state disabled
bind .f.msg <1> break

ttk::frame .f.buttons
ttk::button .f.buttons.yes -text "Yes" -underline 0 -command { exit 0 }
ttk::button .f.buttons.no -text "No" -underline 0 -command { exit 1 } -default active
pack .f.buttons.no -side right
pack .f.buttons.yes -side right -padx [list 0 [px 8]]

grid .f.icon -row 0 -column 0 -sticky n -padx [list 0 [px 12]]
grid .f.msg -row 0 -column 1 -sticky nsew
grid .f.buttons -row 1 -column 0 -columnspan 2 -sticky e -pady [list [px 16] 0]
pack .f -fill both -expand 1

# Enter presses the button that has the focus (at first No); Alt and the letter, or Escape, choose.
bind . <Return> { if {[winfo class [focus]] eq "TButton"} { [focus] invoke } }
bind . <KP_Enter> [bind . <Return>]
bind . <Alt-y> { .f.buttons.yes invoke }
bind . <Alt-n> { .f.buttons.no invoke }
bind . <Escape> { .f.buttons.no invoke }
wm protocol . WM_DELETE_WINDOW { exit 1 }

# As many lines as the text takes at this width.
update idletasks
.f.msg configure -height [.f.msg count -update -displaylines 1.0 end]
update idletasks
centre . [winfo reqwidth .] [winfo reqheight .]
raise .
focus -force .f.buttons.no
