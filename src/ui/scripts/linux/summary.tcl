# Summary window: the text, "Save to Desktop" (UTF-8 with a byte-order mark,
# CR LF line ends, replacing an existing file) and "Close".
wm title . [zenv ZELK_TITLE]
wm attributes . -topmost 1
wm minsize . [px 320] [px 240]
centre . [px 624] [px 521]

set text [zmsg]

# The Desktop folder: the XDG user folder DESKTOP, else ~/Desktop.
proc desktopDir {} {
    set home [file normalize ~]
    set config [expr {[string match /* [zenv XDG_CONFIG_HOME]] ? [zenv XDG_CONFIG_HOME] : "$home/.config"}]
    set dir ""
    if {![catch {open $config/user-dirs.dirs} f]} {
        fconfigure $f -encoding utf-8
        foreach line [split [read $f] "\n"] {
            set line [string trim $line]
            if {[regexp {^XDG_DESKTOP_DIR="(.*)"$} $line -> v]} {
                regsub -all {\\(.)} $v {\1} v
                if {$v eq "\$HOME" || [string match {$HOME/*} $v]} {
                    set dir $home[string range $v 5 end]
                } elseif {[string match /* $v]} {
                    set dir $v
                }
            }
        }
        close $f
    }
    if {$dir eq ""} { set dir $home/Desktop }
    return $dir
}

proc save {} {
    set dir [desktopDir]
    set path [file join $dir [file tail [zenv ZELK_FILE]]]
    set data "\ufeff[string map [list "\n" "\r\n"] $::text]"
    if {[catch {
        # A missing Desktop inside the home is made, as xdg-user-dirs would.
        if {![file exists $dir] && [string match "[file normalize ~]/*" $dir]} {
            file mkdir $dir
            file attributes $dir -permissions 0755
        }
        set f [open $path w]
        fconfigure $f -translation binary
        puts -nonewline $f [encoding convertto utf-8 $data]
        close $f
    } err]} {
        # The button stays, so the user can try again.
        box -parent . -type ok -icon error -title [zenv ZELK_TITLE] -message "The file could not be saved on your Desktop:\n$err"
        return
    }
    .bar.save configure -text "Saved to Desktop"
    .bar.save state disabled
}

ttk::frame .bar -padding [px 8] -height [px 48]
ttk::button .bar.save -text "Save to Desktop" -width 17 -command save
ttk::button .bar.close -text "Close" -width 11 -command { exit 0 }
pack .bar.save -side left
pack .bar.close -side right
pack .bar -side bottom -fill x

# The text keeps a margin from the window's edges.
text .text -wrap word -background white -borderwidth 0 -highlightthickness 0 -padx [px 12] -pady [px 10] \
    -yscrollcommand {.sb set}
ttk::scrollbar .sb -orient vertical -command {.text yview}
.text insert end $text
.text configure -state disabled
pack .sb -side right -fill y
pack .text -side left -fill both -expand 1

keys . { .bar.close invoke } ""
wm protocol . WM_DELETE_WINDOW { exit 0 }

update idletasks
.text mark set insert 1.0
.text see 1.0
raise .
focus -force .bar.close
