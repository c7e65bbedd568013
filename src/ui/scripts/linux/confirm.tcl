# Question: Yes exits 0, anything else 1. No is the default button.
wm withdraw .
set answer [box -type yesno -icon warning -default no -title [zenv ZELK_TITLE] -message [zmsg]]
exit [expr {$answer eq "yes" ? 0 : 1}]
