# Shared by every window script of the agent (put in front of each one).
# The agent hands texts over in ZELK_ variables; a text too long for a
# variable comes on standard input instead of ZELK_MSG.
package require Tk
encoding system utf-8
ttk::style theme use clam
option add *Font TkDefaultFont
# Pixel sizes, as the Windows forms are laid out at 96 dots per inch (10 points = 13 pixels).
font configure TkDefaultFont -size -13
fconfigure stdout -encoding utf-8 -translation lf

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

# ---- Windows ----

# Places window w (its outer size) at the centre of the screen.
proc centre {w width height} {
    set x [expr {([winfo screenwidth $w] - $width) / 2}]
    set y [expr {([winfo screenheight $w] - $height) / 2}]
    wm geometry $w ${width}x${height}+$x+$y
}

# A fixed dialog: not resizable, top-most, announced as a dialog to the window manager.
proc fixedDialog {w width height} {
    wm resizable $w 0 0
    catch {wm attributes $w -type dialog}
    wm attributes $w -topmost 1
    centre $w $width $height
}

# A text link: blue, underlined, hand cursor; runs cmd when clicked.
proc link {w text cmd} {
    ttk::label $w -text $text -foreground "#0066cc" -cursor hand2 -font zelkLink
    bind $w <Button-1> $cmd
    return $w
}
font create zelkLink {*}[font configure TkDefaultFont] -underline 1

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
