# Balloon: a small top-most notice at the lower right of the screen with the
# information icon; it closes itself after 8 seconds.
wm title . [zenv ZELK_TITLE]
wm resizable . 0 0
wm attributes . -topmost 1
catch {wm attributes . -type notification}

font create zelkBold {*}[font configure TkDefaultFont] -weight bold
ttk::frame .f -padding 12
ttk::label .f.icon -image ::tk::icons::information
ttk::label .f.title -text [zenv ZELK_TITLE] -font zelkBold
ttk::label .f.text -text [zmsg] -wraplength 300 -justify left
grid .f.icon -row 0 -column 0 -rowspan 2 -sticky n -padx {0 10}
grid .f.title -row 0 -column 1 -sticky w
grid .f.text -row 1 -column 1 -sticky w -pady {4 0}
pack .f -fill both -expand 1

wm protocol . WM_DELETE_WINDOW { exit 0 }
bind . <Button-1> { exit 0 }
update idletasks
wm geometry . -16-16
after 8000 { exit 0 }
