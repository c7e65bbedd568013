# Chat window. Reads one JSON object per line from the agent on standard input
# and writes the user's messages as JSON lines (CR LF) on standard output.
# The end of standard input, or "close", ends the window.
wm title . [zenv ZELK_TITLE]
wm minsize . 324 321
wm geometry . 424x501-16-16

fconfigure stdout -encoding utf-8 -translation crlf -buffering line
fconfigure stdin -encoding utf-8 -translation lf -blocking 0

set orange "#e84a1f"
set colours [dict create tech $orange you "#2b6cd4" notice "#6e6e6e"]
font create zelkBanner {*}[font configure TkDefaultFont] -weight bold
font create zelkHeader {*}[font configure TkDefaultFont] -size -12 -weight bold
set quitting 0

# Top bar: the banner and "End session".
frame .top -background $orange -height 40
pack propagate .top 0
button .top.end -text "End session" -width 12 -relief flat -overrelief flat -borderwidth 0 \
    -foreground white -background "#b43214" -activeforeground white -activebackground "#9a2a10" \
    -highlightthickness 0 -command confirmEnd
label .top.banner -text [zenv ZELK_STATUS] -anchor w -padx 10 -background $orange -foreground white \
    -font zelkBanner
pack .top.end -side right -fill y
pack .top.banner -side left -fill both -expand 1
pack .top -side top -fill x

# Bottom bar: the input and "Send".
ttk::frame .bottom -padding 8 -height 46
ttk::button .bottom.send -text "Send" -width 9 -command send
ttk::entry .bottom.input -validate key -validatecommand {expr {[string length %P] <= 4000}}
pack .bottom.send -side right -padx {6 0}
pack .bottom.input -side left -fill x -expand 1
pack .bottom -side bottom -fill x

# History.
text .history -wrap word -background white -borderwidth 0 -highlightthickness 0 -padx 8 -pady 6 \
    -yscrollcommand {.sb set}
ttk::scrollbar .sb -orient vertical -command {.history yview}
pack .sb -side right -fill y
pack .history -side left -fill both -expand 1
.history tag configure body -font TkDefaultFont -foreground black
dict for {k c} $colours { .history tag configure $k -font zelkHeader -foreground $c }
.history configure -state disabled

proc addLine {who kind ts body} {
    .history configure -state normal
    .history insert end "$who   $ts\n" $kind "$body\n\n" body
    .history configure -state disabled
    .history see end
}

proc front {} {
    wm deiconify .
    raise .
    wm attributes . -topmost 1
    wm attributes . -topmost 0
    focus -force .bottom.input
}

proc quit {} {
    set ::quitting 1
    exit 0
}

proc send {} {
    set text [string trim [.bottom.input get]]
    if {$text eq ""} return
    puts stdout [jobj t send body $text]
    addLine You you [clock format [clock seconds] -format %H:%M] $text
    .bottom.input delete 0 end
}

proc confirmEnd {} {
    set answer [tk_messageBox -parent . -type yesno -icon question -default no -title [zenv ZELK_TITLE] \
        -message "End the support session now? The technician will be disconnected."]
    if {$answer eq "yes"} { puts stdout [jobj t end] }
}

proc onInput {} {
    if {[catch {gets stdin line} n] || $n < 0} {
        if {[eof stdin]} { quit }
        return
    }
    set m [jparse $line]
    set who [jget $m who]
    set body [jget $m body]
    set ts [jget $m ts]
    switch -- [jget $m t] {
        msg    { addLine $who tech $ts $body; front }
        hist   { addLine $who tech $ts $body }
        mine   { addLine $who you $ts $body }
        sys    { addLine $who notice $ts $body }
        status { .top.banner configure -text [jget $m text] }
        show   { front }
        close  { quit }
    }
}

fileevent stdin readable onInput
bind .bottom.input <Return> send
bind .bottom.input <KP_Enter> send
# The close button only hides the window; the session goes on.
wm protocol . WM_DELETE_WINDOW { if {$::quitting} { exit 0 } else { wm withdraw . } }
# Output that cannot be written (the agent went away) ends the window.
proc bgerror {msg} { quit }

update idletasks
front
