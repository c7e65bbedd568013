# JSON for the window scripts (put in front of each one, before common.tcl):
# compact objects of texts out, any JSON value in. Objects become dicts,
# arrays lists, strings their text, numbers and true, false and null the text
# they are written as. No Tk here, so tclsh can test it on its own.

# Whether a character above U+FFFF is one Tcl character. Tcl 8.6 keeps such a
# character as its UTF-16 surrogate pair (two characters), and writes the pair
# out as the one character's UTF-8.
set ::jwide [expr {[string length "\U1F600"] == 1 && "\U1F600" ne "\uFFFD"}]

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

# The index of the first character at or after i that is not JSON white space.
proc jskip {s i} {
    if {[regexp -start $i -indices {\A[ \t\r\n]*} $s m]} { return [expr {[lindex $m 1] + 1}] }
    return $i
}

# Reads one JSON value at index i of s; returns {value next-index}. Errors raise.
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
    } elseif {[regexp -start $i -- {\A(?:-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?|true|false|null)} $s m]} {
        set end [expr {$i + [string length $m]}]
        # A literal runs up to a delimiter: "truex" and "01" are not values.
        if {[regexp -start $end -- {\A[0-9A-Za-z_.]} $s]} { error "bad JSON value" }
        return [list $m $end]
    }
    error "bad JSON value"
}

# Four hexadecimal digits at index i of s, as a number.
proc jhex4 {s i} {
    set h [string range $s $i [expr {$i + 3}]]
    if {[string length $h] != 4 || ![string is xdigit -strict $h]} { error "bad escape" }
    return [expr {"0x$h"}]
}

proc jstring {s i} {
    set out ""
    incr i
    set n [string length $s]
    while {$i < $n} {
        if {[regexp -start $i -- {\A[^\"\\]+} $s run]} {
            append out $run
            incr i [string length $run]
            continue
        }
        set c [string index $s $i]
        if {$c eq "\""} { return [list $out [expr {$i + 1}]] }
        # A backslash.
        incr i
        switch -- [string index $s $i] {
            "\"" { append out "\"" }
            "\\" { append out "\\" }
            "/" { append out "/" }
            n { append out "\n" }
            r { append out "\r" }
            t { append out "\t" }
            b { append out "\b" }
            f { append out "\f" }
            u {
                set code [jhex4 $s [expr {$i + 1}]]
                incr i 4
                if {$code >= 0xD800 && $code < 0xDC00 && [string range $s [expr {$i + 1}] [expr {$i + 2}]] eq "\\u"
                        && ![catch {jhex4 $s [expr {$i + 3}]} low] && $low >= 0xDC00 && $low < 0xE000} {
                    # A surrogate pair: one character above U+FFFF.
                    if {$::jwide} {
                        append out [format %c [expr {0x10000 + (($code - 0xD800) << 10) + ($low - 0xDC00)}]]
                    } else {
                        append out [format %c $code] [format %c $low]
                    }
                    incr i 6
                } elseif {$code >= 0xD800 && $code < 0xE000} {
                    # A surrogate without its other half is no character.
                    append out "\uFFFD"
                } else {
                    append out [format %c $code]
                }
            }
            default { error "bad escape" }
        }
        incr i
    }
    error "unterminated string"
}

# The line read as a JSON object (a dict), or an empty dict when it is not one.
proc jparse {line} {
    if {[string index $line [jskip $line 0]] ne "\{"} { return [dict create] }
    if {[catch {lassign [jvalue $line 0] v i}]} { return [dict create] }
    if {[jskip $line $i] != [string length $line]} { return [dict create] }
    return $v
}

proc jget {d key} {
    if {[dict exists $d $key]} { return [dict get $d $key] }
    return ""
}
