#!/usr/bin/env bash
# The real program on a real X server (Xvfb), as a user with umask 022 would run it:
#  1. A worksheet is changed and its recovery copy written (every second here); by then GAP has
#     saved its library workspace too. Nothing under the program's data or cache directories may
#     be open to group or others: files 0600, directories 0700.
#  2. The program is killed with SIGKILL: its temporary directory stays. The next start removes
#     it within a few seconds.
# Usage: private_files.sh VESK_BINARY. Exits 77 (skipped) without Xvfb or xdotool.
set -euo pipefail

vesk=$1
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

umask 022
work=$(mktemp -d)
xvfb_pid=
vesk_pid=

# The processes below `pid` (GAP and what it started), deepest first.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null || true); do
    descendants "$child"
    echo "$child"
  done
}
stop_program() {
  local sig=$1 pids
  [ -n "$vesk_pid" ] || return 0
  pids=$(descendants "$vesk_pid")
  kill "-$sig" "$vesk_pid" 2>/dev/null || true
  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
  wait "$vesk_pid" 2>/dev/null || true
  vesk_pid=
}
cleanup() {
  stop_program KILL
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

wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

# Everything of this run's own: nothing was there before the program made it.
export TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME/vesk-gap.org"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[worksheet]\nautosave-seconds=1\n' >"$XDG_CONFIG_HOME/vesk-gap.org/vesk.ini"
unset QT_QPA_PLATFORM
data=$XDG_DATA_HOME/vesk-gap.org

start_program() {
  "$vesk" >"$work/out" 2>"$work/err" &
  vesk_pid=$!
}
alive() { [ -e "/proc/$vesk_pid" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$vesk_pid/stat"; }
windows() { xdotool search --onlyvisible --pid "$vesk_pid" 2>/dev/null || true; }
has_window() {
  alive || fail "the program ended"
  [ -n "$(windows)" ]
}
sent() { grep -qF -- "<-- $1" "$work/out"; }
recovery_written() { compgen -G "$data/vesk/recovery/*.xml" >/dev/null; }
temp_dirs() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'vesk-*' | sort; }

# 1. A changed worksheet, its GAP at the prompt, its recovery copy written.
start_program
wait_for 60 has_window || fail "no window"
win=$(windows | head -n 1)
text='changed := true;'
xdotool windowfocus --sync "$win"
xdotool type --delay 20 -- "$text"
end=$((SECONDS + 180))
until sent "$text"; do
  alive || fail "the program ended"
  [ "$SECONDS" -lt "$end" ] || fail "'$text' never reached GAP"
  xdotool windowfocus --sync "$win"
  xdotool key Return
  sleep 1
done
wait_for 30 recovery_written || fail "no recovery copy written"
[ -s "$data/vesk/workspace" ] || fail "GAP saved no library workspace"
open=$(find "$XDG_DATA_HOME" "$XDG_CACHE_HOME/vesk-gap.org" -perm /077 2>/dev/null || true)
echo "--- the program's data directory"
(cd "$XDG_DATA_HOME" && find . -printf '%m %p\n' | sort -k2)
[ -z "$open" ] || fail "open to group or others: $open"

# 2. Killed: its temporary directory stays; the next start removes it within a few seconds.
left=$(temp_dirs)
[ -n "$left" ] || fail "no temporary directory while the program runs"
stop_program KILL
[ "$(temp_dirs)" = "$left" ] || fail "the temporary directory went with the killed program"
start_program
gone() { [ ! -e "$left" ]; }
wait_for 10 gone || fail "the next start left $left"
stop_program TERM
echo "PASS"
