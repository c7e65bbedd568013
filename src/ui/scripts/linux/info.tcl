# Message: an OK box with the information icon.
wm withdraw .
box -type ok -icon info -title [zenv ZELK_TITLE] -message [zmsg]
exit 0
