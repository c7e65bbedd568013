#!/bin/sh
# Stands in for wish in the tests: records how it was started (arguments, the
# script on fd 3, the ZELK_ variables, standard input) and answers as the test
# prepared in $FAKE_WISH_DIR: <kind>.out.N, <kind>.err.N, <kind>.exit.N,
# <kind>.sleep.N for the N-th window of that kind (from 1).
d="$FAKE_WISH_DIR"
args="$*"
kind=""
while [ $# -gt 0 ]; do
  [ "$1" = "-name" ] && kind="${2#zelk-}"
  shift
done
n=$(( $(cat "$d/$kind.count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$d/$kind.count"
p="$d/$kind.$n"
printf '%s' "$args" > "$p.args"
cat /dev/fd/3 > "$p.script"
for v in ZELK_TITLE ZELK_MSG ZELK_FILE ZELK_NAME ZELK_COMPANY ZELK_PHONE ZELK_EMAIL ZELK_TYPES ZELK_ERR ZELK_STATUS LC_ALL; do
  eval "[ -n \"\${$v+x}\" ] && printf '%s' \"\$$v\" > \"$p.$v\""
done
if [ "$kind" = "chat" ]; then
  # The chat window: say the prepared lines, then keep what the agent writes
  # until its input ends (or only chat.lines.N lines of it, then die).
  [ -f "$d/chat.emit.$n" ] && cat "$d/chat.emit.$n"
  if [ -f "$d/chat.lines.$n" ]; then
    head -n "$(cat "$d/chat.lines.$n")" > "$p.in"
  else
    cat > "$p.in"
  fi
  touch "$p.done"
  exit 0
fi
[ -z "${ZELK_MSG+x}" ] && cat > "$p.stdin"
# A window left open: killed by the agent (exec, so no child keeps the pipes open).
[ -f "$d/$kind.sleep.$n" ] && exec sleep "$(cat "$d/$kind.sleep.$n")"
[ -f "$d/$kind.out.$n" ] && cat "$d/$kind.out.$n"
[ -f "$d/$kind.err.$n" ] && cat "$d/$kind.err.$n" >&2
touch "$p.done"
exit "$(cat "$d/$kind.exit.$n" 2>/dev/null || echo 1)"
