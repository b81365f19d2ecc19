#!/usr/bin/env bash
# Files dropped on both windows through the X drag-and-drop protocol, as a file manager drops
# them, and files handed to --window as a desktop's launcher does.
#
# usage: drop_e2e.sh VOXLANE PAKTURN DEMO_GYM
# Exit status 77 (skipped) when Xvfb, xdotool or python3 is missing.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 VOXLANE PAKTURN DEMO_GYM" >&2; exit 2; }
voxlane=$(realpath "$1") pakturn=$(realpath "$2") demo=$(realpath "$3")
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
xvfbPid='' appPid=''
cleanup() {
  [ -n "$appPid" ] && kill "$appPid" 2>/dev/null || true
  [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }
waitFor() {
  local seconds=$1; shift
  local tries=$((seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfbPid=$!
waitFor 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home"
mkdir -p "$HOME"

windowOf() {
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return; }
  done
  return 0
}
visible() { [ -n "$(windowOf "$1")" ]; }
exited() { ! kill -0 "$appPid" 2>/dev/null; }
# Starts a program in a folder and waits for its window; sets win.
startApp() {
  local folder=$1 caption=$2; shift 2
  (cd "$folder" && exec "$@" >"$work/app.out" 2>"$work/app.err") &
  appPid=$!
  waitFor 20 visible "$caption" || fail "$caption did not open: $(cat "$work/app.err")"
  win=$(windowOf "$caption")
}
# The whole text of the field at a point, as select-all and copy put it on the clipboard.
fieldText() {
  local text
  xdotool mousemove --window "$win" "$1" "$2" click 1
  xdotool key ctrl+a ctrl+c
  text=$(python3 "$here/xhelper.py" clipboard; echo .)
  printf '%s' "${text%.}"
}
fieldReads() { [ "$(fieldText "$1" "$2"; echo .)" = "$3." ]; }
stopApp() {
  python3 "$here/xhelper.py" close "$win"
  waitFor 20 exited || fail "the program did not end"
  wait "$appPid" || fail "the program ended with status $?"
  appPid=''
}
uri() { python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1]))' "$1"; }

mkdir -p "$work/v" "$work/p" "$work/elsewhere"
cp "$demo" "$work/v/first song.gym"
cp "$demo" "$work/v/second%.gym"
cp "$demo" "$work/v/third.gym"
python3 - "$work/p" <<'PY'
import gzip, sys
folder = sys.argv[1]
header = bytearray(0x40); header[0:4] = b"Vgm "; header[8:12] = (0x150).to_bytes(4, "little")
header[0x34:0x38] = (0x0C).to_bytes(4, "little")
data = header + bytes([0x52, 0x28, 0xF0, 0x50, 0x8A, 0x50, 0x90]) + bytes([0x62]) * 60 + bytes([0x66])
data[4:8] = (len(data) - 4).to_bytes(4, "little")
for name in ("a.vgm", "b c.vgm"):
    open(f"{folder}/{name}", "wb").write(bytes(data))
open(f"{folder}/d.vgz", "wb").write(gzip.compress(bytes(data)))
odd = header + bytes([0x50, 0x9F, 0x96])
open(f"{folder}/odd.vgm", "wb").write(bytes(odd))
PY

step "voxlane --window FILE: the window opens and converts the file in it"
startApp "$work/elsewhere" "VOXLANE ver1.2" "$voxlane" --window "$work/v/third.gym"
waitFor 60 test -s "$work/v/third.mid" || fail "--window did not convert its file"
waitFor 10 fieldReads 50 150 "Done" || fail "the status reads '$(fieldText 50 150)'"
[ ! -s "$work/app.out" ] || fail "the window printed: $(cat "$work/app.out")"

step "voxlane: two files dropped on the window"
python3 "$here/xhelper.py" drop "$win" "$(uri "$work/v/first song.gym")" "$(uri "$work/v/second%.gym")" ||
  fail "the drop did not go through"
waitFor 60 test -s "$work/v/first song.mid" || fail "no MIDI file for the first dropped log"
waitFor 60 test -s "$work/v/second%.mid" || fail "no MIDI file for the second dropped log"
"$voxlane" -o "$work/elsewhere" "$work/v/first song.gym" >/dev/null
cmp "$work/v/first song.mid" "$work/elsewhere/first song.mid" || fail "the drop gave another MIDI file than the command line"
waitFor 10 fieldReads 50 150 "Done" || fail "the status reads '$(fieldText 50 150)'"
[ -z "$(windowOf voxlane)" ] || fail "a message box appeared"
stopApp

step "pakturn --window FILE, then three files dropped: one memo line each"
startApp "$work/elsewhere" "PAKTURN" "$pakturn" --window "$work/p/a.vgm"
waitFor 60 test -s "$work/p/a.gym" || fail "--window did not convert its file"
python3 "$here/xhelper.py" drop "$win" "$(uri "$work/p/b c.vgm")" "$(uri "$work/p/odd.vgm")" "$(uri "$work/p/d.vgz")" ||
  fail "the drop did not go through"
waitFor 60 test -s "$work/p/b c.gym" || fail "no GYM log for the first dropped file"
waitFor 60 test -s "$work/p/d.gym" || fail "no GYM log for the last dropped file"
[ ! -e "$work/p/odd.gym" ] || fail "a log with an unknown command gave a .gym"
first='ファイルを選択して下さい。'
waitFor 10 fieldReads 100 50 "$first"$'\n\n\n未知のイベントが存在します.\n' || fail "the memo reads '$(fieldText 100 50)'"
stopApp

step "--window without a display: one line, status 2"
status=0
env -u DISPLAY "$pakturn" --window "$work/p/a.vgm" 2>"$work/err" || status=$?
[ $status -eq 2 ] || fail "status $status"
[ "$(cat "$work/err")" = $'pakturn: no display to open the window on (DISPLAY is not set)\nTry \'pakturn --help\'.' ] ||
  fail "pakturn said: $(cat "$work/err")"
echo "PASS"
