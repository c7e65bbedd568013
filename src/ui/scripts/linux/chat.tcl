# Chat window. Reads one JSON object per line from the agent on standard input
# and writes the user's messages as JSON lines (CR LF) on standard output.
# The end of standard input, or "close", ends the window.
#
# The keyboard focus moves here only when the user asks for the window ("show",
# from the tray's "Chat with technician..."). A technician's message or a new
# session brings the window up and to the top, asking for attention, and leaves
# the keyboard where the user is typing: what was meant for another window
# (a password, say) never lands in the chat box, where Enter would send it.
wm withdraw .
wm title . [zenv ZELK_TITLE]
wm minsize . [px 324] [px 321]
wm geometry . [px 424]x[px 501]

fconfigure stdout -encoding utf-8 -translation crlf -buffering line
fconfigure stdin -encoding utf-8 -translation lf -blocking 0

set orange "#e84a1f"
set colours [dict create tech $orange you "#2b6cd4" notice "#6e6e6e"]
font create zelkHeader {*}[font configure TkDefaultFont] -size 9 -weight bold
set quitting 0
set placed 0

# Top bar: the banner (wrapped, the bar growing with it) and "End session".
frame .top -background $orange
frame .top.strut -background $orange -width 0 -height [px 40]
button .top.end -text "End session" -width 12 -relief flat -overrelief flat -borderwidth 0 \
    -foreground white -background "#b43214" -activeforeground white -activebackground "#9a2a10" \
    -highlightthickness 0 -command confirmEnd
label .top.banner -text [zenv ZELK_STATUS] -anchor w -justify left -padx [px 10] -pady [px 4] \
    -background $orange -foreground white -font zelkBold
bind .top.banner <Configure> { %W configure -wraplength [expr {max(1, %w - 2 * [px 10])}] }
pack .top.end -side right -fill y
pack .top.strut -side left
pack .top.banner -side left -fill both -expand 1
pack .top -side top -fill x

# Bottom bar: the input and "Send".
ttk::frame .bottom -padding [px 8]
ttk::button .bottom.send -text "Send" -width 9 -command send
ttk::entry .bottom.input -validate key -validatecommand {expr {[string length %P] <= 4000}}
pack .bottom.send -side right -padx [list [px 6] 0]
pack .bottom.input -side left -fill x -expand 1
pack .bottom -side bottom -fill x

# History.
text .history -wrap word -background white -borderwidth 0 -highlightthickness 0 -padx [px 8] -pady [px 6] \
    -yscrollcommand {.sb set}
ttk::scrollbar .sb -orient vertical -command {.history yview}
pack .sb -side right -fill y
pack .history -side left -fill both -expand 1
.history tag configure body -font TkDefaultFont -foreground black
dict for {k c} $colours { .history tag configure $k -font zelkHeader -foreground $c }
.history configure -state disabled

# The input is where typing goes whenever the user gives this window the keyboard.
focus .bottom.input
set wrapper [noFocusOnMap .]

proc addLine {who kind ts body} {
    .history configure -state normal
    .history insert end "$who   $ts\n" $kind "$body\n\n" body
    .history configure -state disabled
    .history see end
}

# Brings the window up and to the top. With takeFocus the keyboard comes with
# it; without, a window that was not showing asks for the user's attention.
proc appear {takeFocus} {
    set state [wm state .]
    if {$state eq "iconic" && !$takeFocus} {
        # Restoring a minimised window would hand it the keyboard; mapping it anew does not.
        wm withdraw .
        set state withdrawn
    }
    if {$state ne "normal"} {
        if {!$::placed} { placeCorner {0 0 0 0} }
        wm deiconify .
    }
    raise .
    if {!$::placed} {
        set ::placed 1
        after 50 [list placeInFrame 20]
    }
    if {$takeFocus} {
        takeFocus 40
    } elseif {[focus] eq ""} {
        askAttention 40
    }
}

# Marks the window urgent (the ICCCM urgency hint, which desktops show as a
# window asking for attention) once it is mapped; the mark goes when the user
# comes to the window. xdotool says it where it is installed.
set urgent 0
proc askAttention {tries} {
    if {$::wrapper eq ""} return
    if {![winfo viewable .]} {
        if {$tries > 0} { after 25 [list askAttention [expr {$tries - 1}]] }
        return
    }
    if {![catch {exec xdotool set_window --urgency 1 $::wrapper}]} { set ::urgent 1 }
}
bind . <FocusIn> {
    if {$::urgent} {
        set ::urgent 0
        catch {exec xdotool set_window --urgency 0 $::wrapper}
    }
}

# Puts the window's frame 16 pixels inside the lower right corner of the work area.
proc placeCorner {extents} {
    lassign [workArea .] ax ay aw ah
    lassign $extents left right top bottom
    set x [expr {$ax + $aw - [px 16] - $right - [winfo width .] - $left}]
    set y [expr {$ay + $ah - [px 16] - $bottom - [winfo height .] - $top}]
    if {[winfo width .] <= 1} {
        # Not yet mapped: the size asked for.
        regexp {^(\d+)x(\d+)} [wm geometry .] -> w h
        set x [expr {$ax + $aw - [px 16] - $right - $w - $left}]
        set y [expr {$ay + $ah - [px 16] - $bottom - $h - $top}]
    }
    wm geometry . +[expr {max($ax, $x)}]+[expr {max($ay, $y)}]
}

# Once the window manager has framed the window, places it again with the frame counted.
proc placeInFrame {tries} {
    set e [frameExtents $::wrapper]
    if {$e eq {0 0 0 0} && $tries > 0} {
        after 50 [list placeInFrame [expr {$tries - 1}]]
        return
    }
    placeCorner $e
}

# The keyboard to the input, as soon as the window can take it.
proc takeFocus {tries} {
    if {[winfo viewable .bottom.input]} {
        focus -force .bottom.input
    } elseif {$tries > 0} {
        after 25 [list takeFocus [expr {$tries - 1}]]
    }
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
        msg    { addLine $who tech $ts $body; appear 0 }
        hist   { addLine $who tech $ts $body }
        mine   { addLine $who you $ts $body }
        sys    { addLine $who notice $ts $body }
        status { .top.banner configure -text [jget $m text] }
        raise  { appear 0 }
        show   { appear 1 }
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
