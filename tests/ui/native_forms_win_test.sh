#!/usr/bin/env bash
# The native windows that stand in for the window scripts on a locked-down PC,
# under Wine, answered through the X server as a user answers them (xdotool
# types and presses keys); each answer must be the one its script gives.
# CTest runs it in the Windows build: native_forms_win_test.sh TEST_WINDOWS DEMO_EXE
set -euo pipefail
run="$1"
demo="$2"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/err" >&2 2>/dev/null || true
  exit 1
}

# Starts the demo's dialog $1 and waits for its window, titled $2, to have the keyboard.
open_window() {
  "$run" --run "$demo" "$1" >"$work/out" 2>"$work/err" &
  pid=$!
  win="$(timeout 90 xdotool search --sync --onlyvisible --name "^$2\$" | head -n1)" || fail "no window \"$2\""
  xdotool windowfocus --sync "$win"
  sleep 0.5
}

# Waits for the demo to end and checks its answer.
expect_answer() {
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -lt 150 ] || fail "the window did not close for: $1"
  done
  wait "$pid" || fail "the demo failed"
  pid=""
  local got
  got="$(tr -d '\r' <"$work/out")"
  [ "$got" = "$1" ] || fail "answer [$got], want [$1]"
  echo "ok: $1"
}

windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

# The code prompt: typed as 123-456 with spaces around it, as the script's answer would be.
open_window prompt "Remote Support"
xdotool type --delay 30 " 123-456 "
xdotool key Return
expect_answer "ok=1 text=[ 123-456 ] code=123456"

# Escape is Cancel.
open_window prompt "Remote Support"
xdotool type --delay 30 "12"
xdotool key Escape
expect_answer "ok=0 text=[] code="

# The help-request form: the name is asked for first, then the fields in order.
title="Remote Support: request support"
open_window intake "$title"
xdotool key Return
for _ in $(seq 50); do [ "$(windows_named "$title")" -ge 2 ] && break; sleep 0.2; done
[ "$(windows_named "$title")" -ge 2 ] || fail "no \"Please enter your name.\" box"
# Without a window manager the box does not get the keyboard by itself.
box="$(xdotool search --onlyvisible --name "^$title\$" | grep -vx "$win" | head -n1)"
xdotool windowfocus --sync "$box"
xdotool key Return
for _ in $(seq 50); do [ "$(windows_named "$title")" -eq 1 ] && break; sleep 0.2; done
[ "$(windows_named "$title")" -eq 1 ] || fail "the box did not close"
xdotool windowfocus --sync "$win"
xdotool type --delay 30 "Ana B"
xdotool key Tab Tab
xdotool type --delay 30 "555 0100"
xdotool key Tab Tab p Tab
xdotool type --delay 30 "It jams."
xdotool key Tab Tab Return
expect_answer 'ok=1 code=0 {"name":"Ana B","company":"","phone":"555 0100","email":"ana@example.com","type":"Printer","description":"It jams."}'

# Its code link leads to the code prompt instead.
open_window intake "$title"
xdotool key Tab Tab Tab Tab Tab Tab space
expect_answer 'ok=1 code=1 {"name":"","company":"","phone":"","email":"","type":"","description":""}'

# The terms: "I agree" does nothing until the box is ticked.
open_window terms "Remote Support: terms of service"
xdotool key Return
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the terms closed before the box was ticked"
xdotool key space Return
expect_answer "agreed=1"
