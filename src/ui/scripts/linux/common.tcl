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

# ---- JSON: compact objects of texts out, objects in ----

proc jstr {s} {
    set out "\""
    foreach c [split $s ""] {
        switch -- $c {
            "\"" { append out "\\\"" }
            "\\" { append out "\\\\" }
            "\n" { append out "\\n" }
            "\r" { append out "\\r" }
            "\t" { append out "\\t" }
            default {
                scan $c %c n
                if {$n < 0x20 || $n == 0x7f} {
                    append out [format "\\u%04x" $n]
                } else {
                    append out $c
                }
            }
        }
    }
    return "$out\""
}

# {"k1":"v1","k2":"v2"} from a list of keys and texts, in order.
proc jobj {args} {
    set parts {}
    foreach {k v} $args { lappend parts "[jstr $k]:[jstr $v]" }
    return "\{[join $parts ,]\}"
}

# Reads one JSON value at index i of s; returns {value next-index}. Objects
# become dicts, arrays lists, literals their text. Errors raise.
proc jskip {s i} {
    while {$i < [string length $s] && [string first [string index $s $i] " \t\r\n"] >= 0} { incr i }
    return $i
}

proc jvalue {s i} {
    set i [jskip $s $i]
    set c [string index $s $i]
    if {$c eq "\{"} {
        set d [dict create]
        set i [jskip $s [expr {$i + 1}]]
        if {[string index $s $i] eq "\}"} { return [list $d [expr {$i + 1}]] }
        while 1 {
            set i [jskip $s $i]
            if {[string index $s $i] ne "\""} { error "expected key" }
            lassign [jstring $s $i] k i
            set i [jskip $s $i]
            if {[string index $s $i] ne ":"} { error "expected colon" }
            lassign [jvalue $s [expr {$i + 1}]] v i
            dict set d $k $v
            set i [jskip $s $i]
            set c [string index $s $i]
            incr i
            if {$c eq "\}"} { return [list $d $i] }
            if {$c ne ","} { error "expected comma" }
        }
    } elseif {$c eq "\["} {
        set l {}
        set i [jskip $s [expr {$i + 1}]]
        if {[string index $s $i] eq "\]"} { return [list $l [expr {$i + 1}]] }
        while 1 {
            lassign [jvalue $s $i] v i
            lappend l $v
            set i [jskip $s $i]
            set c [string index $s $i]
            incr i
            if {$c eq "\]"} { return [list $l $i] }
            if {$c ne ","} { error "expected comma" }
        }
    } elseif {$c eq "\""} {
        return [jstring $s $i]
    } elseif {[regexp -start $i -- {\A(-?[0-9][0-9.eE+-]*|true|false|null)} [string range $s $i end] m]} {
        return [list $m [expr {$i + [string length $m]}]]
    }
    error "bad JSON value"
}

proc jstring {s i} {
    set out ""
    incr i
    set n [string length $s]
    while {$i < $n} {
        set c [string index $s $i]
        if {$c eq "\""} { return [list $out [expr {$i + 1}]] }
        if {$c eq "\\"} {
            incr i
            set e [string index $s $i]
            switch -- $e {
                n { append out "\n" }
                r { append out "\r" }
                t { append out "\t" }
                b { append out "\b" }
                f { append out "\f" }
                u {
                    set h [string range $s [expr {$i + 1}] [expr {$i + 4}]]
                    if {![string is xdigit -strict $h] || [string length $h] != 4} { error "bad escape" }
                    set code [expr {"0x$h"}]
                    incr i 4
                    if {$code >= 0xD800 && $code < 0xDC00 && [string range $s [expr {$i + 1}] [expr {$i + 2}]] eq "\\u"} {
                        set h2 [string range $s [expr {$i + 3}] [expr {$i + 6}]]
                        if {[string is xdigit -strict $h2] && [string length $h2] == 4} {
                            set low [expr {"0x$h2"}]
                            if {$low >= 0xDC00 && $low < 0xE000} {
                                set code [expr {0x10000 + (($code - 0xD800) << 10) + ($low - 0xDC00)}]
                                incr i 6
                            }
                        }
                    }
                    append out [format %c $code]
                }
                default { append out $e }
            }
        } else {
            append out $c
        }
        incr i
    }
    error "unterminated string"
}

# The line read as a JSON object (a dict), or an empty dict when it is not one.
proc jparse {line} {
    if {[catch {lassign [jvalue $line 0] v i} ]} { return [dict create] }
    if {[string index [string trim $line] 0] ne "\{"} { return [dict create] }
    return $v
}

proc jget {d key} {
    if {[dict exists $d $key]} { return [dict get $d $key] }
    return ""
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
