# Shared by every window script of the agent (put in front of each one, after
# json.tcl). The agent hands texts over in ZELK_ variables; a text too long
# for a variable comes on standard input instead of ZELK_MSG.
package require Tk
encoding system utf-8
ttk::style theme use clam
fconfigure stdout -encoding utf-8 -translation lf

# Sizes are given as the Windows forms have them, in pixels at 96 dots per
# inch; px scales one to the screen. Fonts are Tk's named fonts in points, so
# they follow the screen's scale by themselves. A screen that claims fewer
# than 96 dots per inch is taken as 96.
if {[tk scaling] < 96.0 / 72} { tk scaling [expr {96.0 / 72}] }
set ::zscale [expr {[tk scaling] * 72 / 96.0}]
proc px {n} { return [expr {round($n * $::zscale)}] }
foreach f {TkDefaultFont TkTextFont TkMenuFont TkHeadingFont TkCaptionFont TkTooltipFont} {
    font configure $f -size 10
}
option add *Font TkDefaultFont
font create zelkBold {*}[font configure TkDefaultFont] -weight bold
font create zelkLink {*}[font configure TkDefaultFont] -underline 1
# A drop-down list of choices looks like the fields beside it, not like a disabled one.
ttk::style map TCombobox -fieldbackground {readonly white disabled #dcdad5} \
    -selectbackground {{readonly !focus} white} -selectforeground {{readonly !focus} black}

proc zenv {name} {
    if {[info exists ::env($name)]} { return $::env($name) }
    return ""
}

# The main text with LF line ends (it arrives with CR LF).
proc zmsg {} {
    if {[info exists ::env(ZELK_MSG)]} {
        set m $::env(ZELK_MSG)
    } else {
        fconfigure stdin -encoding utf-8 -translation lf
        set m [read stdin]
    }
    return [string map [list "\r\n" "\n"] $m]
}

# ---- The X server and its window manager ----
# Tk has no words for some of what the desktop is told through window
# properties; xprop and xwininfo (x11-utils) say it. Without them the windows
# still work: they may then take the keyboard when they appear, and are placed
# on the whole screen instead of the desktop's work area.

# The numbers of a window property (root: the root window), or an empty list.
proc xcardinals {window name} {
    if {$window eq "root"} { set target -root } else { set target [list -id $window] }
    if {[catch {exec xprop {*}$target -notype $name} out]} { return {} }
    if {![regexp {=\s*(.*)$} $out -> values]} { return {} }
    set numbers {}
    foreach v [split $values ","] {
        set v [string trim $v]
        if {![string is integer -strict $v]} { return {} }
        lappend numbers $v
    }
    return $numbers
}

# The window that the window manager manages for toplevel w (Tk's wrapper
# around it), or empty. It exists once the toplevel was made, mapped or not.
proc xwrapper {w} {
    if {[catch {exec xwininfo -tree -id [winfo id $w]} out]} { return "" }
    if {![regexp {Parent window id: (0x[0-9a-fA-F]+)} $out -> id]} { return "" }
    return $id
}

# Tells the window manager that toplevel w, when it is mapped, is not to take
# the keyboard focus (a user time of 0). Must come before w is first shown.
proc noFocusOnMap {w} {
    update idletasks
    set wrapper [xwrapper $w]
    if {$wrapper ne ""} {
        catch {exec xprop -id $wrapper -f _NET_WM_USER_TIME 32c -set _NET_WM_USER_TIME 0}
    }
    return $wrapper
}

# The desktop's work area (the screen less its panels) as {x y width height}.
proc workArea {w} {
    set all [xcardinals root _NET_WORKAREA]
    set desk [lindex [xcardinals root _NET_CURRENT_DESKTOP] 0]
    if {$desk eq "" || [llength $all] < 4 * ($desk + 1)} { set desk 0 }
    set area [lrange $all [expr {4 * $desk}] [expr {4 * $desk + 3}]]
    if {[llength $area] == 4 && [lindex $area 2] > 0 && [lindex $area 3] > 0} { return $area }
    return [list 0 0 [winfo screenwidth $w] [winfo screenheight $w]]
}

# The window manager's frame around a mapped toplevel whose wrapper is given,
# as {left right top bottom}; zeros when it cannot be told.
proc frameExtents {wrapper} {
    set e {}
    if {$wrapper ne ""} { set e [xcardinals $wrapper _NET_FRAME_EXTENTS] }
    if {[llength $e] != 4} { return {0 0 0 0} }
    return $e
}

# ---- Windows ----

# Places window w, width by height pixels (already scaled), at the centre of the screen.
proc centre {w width height} {
    set x [expr {([winfo screenwidth $w] - $width) / 2}]
    set y [expr {([winfo screenheight $w] - $height) / 2}]
    wm geometry $w ${width}x${height}+$x+$y
}

# A fixed dialog: not resizable, top-most, announced as a dialog to the window
# manager; width and height unscaled.
proc fixedDialog {w width height} {
    wm resizable $w 0 0
    catch {wm attributes $w -type dialog}
    wm attributes $w -topmost 1
    centre $w [px $width] [px $height]
}

# Places widget w at x, y with the given width (and height), all unscaled.
proc at {w x y width {height ""}} {
    set opts [list -x [px $x] -y [px $y] -width [px $width]]
    if {$height ne ""} { lappend opts -height [px $height] }
    place $w {*}$opts
}

# A text link: blue, underlined, hand cursor; runs cmd when clicked.
proc link {w text cmd} {
    ttk::label $w -text $text -foreground "#0066cc" -cursor hand2 -font zelkLink
    bind $w <Button-1> $cmd
    return $w
}

# Returns (and Escape) run the accept and cancel commands.
proc keys {w accept cancel} {
    if {$accept ne ""} { bind $w <Return> $accept; bind $w <KP_Enter> $accept }
    if {$cancel ne ""} { bind $w <Escape> $cancel }
}

# A message box owned by w (or no one), returning the button chosen.
proc box {args} {
    after idle {catch {wm attributes .__tk__messagebox -topmost 1}}
    return [tk_messageBox {*}$args]
}

# Writes text to standard output and ends the script with code 0.
proc answer {text} {
    puts -nonewline stdout $text
    flush stdout
    exit 0
}
