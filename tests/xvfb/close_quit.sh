#!/usr/bin/env bash
# The real program on a real X server (Xvfb, no window manager), driven by keys as a user would:
#  1. "precious := 42;" in the first window; Ctrl+N; Ctrl+W in the new window. The first window
#     and its GAP carry on: GAP writes the value into a file.
#  2. A window closed with Ctrl+W while its GAP computes ("while true do od;").
#  3. Ctrl+Q, the save question answered "Discard": exit status 0, no temporary directory left.
# Usage: close_quit.sh VESK_BINARY. Exits 77 (skipped) without Xvfb or xdotool.
set -euo pipefail

vesk=$1
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
vesk_pid=
cleanup() {
  [ -n "$vesk_pid" ] && kill "$vesk_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output"
  cat "$work/out" "$work/err" 2>/dev/null | tail -n 40
  exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# An X server on a free display: it writes the number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

# The program's temporary directory goes under TMPDIR; settings and the saved GAP workspace go
# where the caller says (the build tree under CTest, so that later runs start GAP faster).
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
export XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-$work/config}
export XDG_DATA_HOME=${XDG_DATA_HOME:-$work/data}
unset QT_QPA_PLATFORM

"$vesk" >"$work/out" 2>"$work/err" &
vesk_pid=$!

# Alive and not a zombie: the shell reaps the program only at the end.
alive() { [ -e "/proc/$vesk_pid" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$vesk_pid/stat"; }
windows() { xdotool search --onlyvisible --pid "$vesk_pid" 2>/dev/null || true; }
ended() {
  local st=0
  wait "$vesk_pid" || st=$?
  vesk_pid=
  fail "the program ended with status $st"
}
window_count_is() {
  alive || ended
  [ "$(windows | wc -l)" -eq "$1" ]
}
# Everything the program sends to GAP is logged on standard output after "<-- ".
sent() { grep -qF -- "<-- $1" "$work/out"; }

# With VESK_XVFB_SHOTS=DIR, screenshots of the steps go there (ImageMagick's import).
shot() {
  if [ -n "${VESK_XVFB_SHOTS:-}" ] && command -v import >/dev/null; then
    import -window root "$VESK_XVFB_SHOTS/$1.png"
  fi
}

# Answers the save question that appears beside the windows given after the screenshot name
# with "Discard". Its buttons are Save (the default, focused), Discard, Cancel: Tab moves to
# Discard.
answer_discard() {
  local shotname=$1
  shift
  local known=("$@")
  question_is_up() { [ "$(windows | wc -l)" -gt "${#known[@]}" ]; }
  wait_for 30 question_is_up || fail "no save question"
  local question
  question=$(windows | grep -vxF -f <(printf '%s\n' "${known[@]}") | head -n 1)
  shot "$shotname"
  xdotool windowfocus --sync "$question"
  xdotool key Tab space
}

# Types a statement and presses Enter until it has gone to GAP: Enter does nothing while GAP is
# still starting.
enter() {
  local win=$1 text=$2
  xdotool windowfocus --sync "$win"
  xdotool type --delay 20 -- "$text"
  local end=$((SECONDS + 180))
  until sent "$text"; do
    alive || ended
    [ "$SECONDS" -lt "$end" ] || fail "'$text' never reached GAP"
    xdotool windowfocus --sync "$win"
    xdotool key Return
    sleep 1
  done
}

wait_for 60 window_count_is 1 || fail "no window"
first=$(windows)
enter "$first" 'precious := 42;'

# Ctrl+N, then Ctrl+W in the new window.
xdotool windowfocus --sync "$first"
xdotool key ctrl+n
wait_for 30 window_count_is 2 || fail "Ctrl+N opened no window"
second=$(windows | grep -vx "$first")
sleep 1
xdotool windowfocus --sync "$second"
xdotool key ctrl+w
wait_for 30 window_count_is 1 || fail "Ctrl+W did not close the new window"
sleep 1
alive || ended

# The first window's GAP still has the value.
result=$work/precious.txt
enter "$first" "PrintTo(\"$result\", precious);"
wait_for 30 test -s "$result" || fail "GAP in the first window did not answer"
[ "$(cat "$result")" = 42 ] || fail "GAP in the first window says '$(cat "$result")', not 42"
enter "$first" 'precious;'
sleep 1
shot first-window-after-close

# A window closed while its GAP computes.
xdotool windowfocus --sync "$first"
xdotool key ctrl+n
wait_for 30 window_count_is 2 || fail "Ctrl+N opened no window"
busy=$(windows | grep -vx "$first")
enter "$busy" 'while true do od;'
sleep 2
xdotool windowfocus --sync "$busy"
xdotool key ctrl+w
answer_discard busy-question "$first" "$busy"
wait_for 30 window_count_is 1 || fail "Ctrl+W did not close the computing window"
sleep 1
alive || ended

# Ctrl+Q: one question (the first window is modified), answered "Discard".
xdotool windowfocus --sync "$first"
xdotool key ctrl+q
answer_discard quit-question "$first"
(sleep 60 && kill -KILL "$vesk_pid") >/dev/null 2>&1 &
watchdog=$!
status=0
wait "$vesk_pid" || status=$?
vesk_pid=
kill "$watchdog" 2>/dev/null || fail "the program did not quit"
[ "$status" -eq 0 ] || fail "exit status $status"
left=$(find "$TMPDIR" -maxdepth 1 -name 'vesk-*')
[ -z "$left" ] || fail "temporary directory left behind: $left"
echo "PASS"
