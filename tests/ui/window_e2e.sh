#!/usr/bin/env bash
# Both windows end to end in a private X server: dialogs, runs, status texts, memo lines and
# screenshots, with every output compared against the command line's.
#
# usage: window_e2e.sh VOXLANE PAKTURN DEMO_GYM CORPUS_VGM [SCREENSHOT_DIR]
# Without the corpus log a small hand-made one stands in. With SCREENSHOT_DIR the two window
# pictures are also written there.
# Exit status 77 (skipped) when Xvfb, xdotool, ImageMagick or python3 is missing.
set -euo pipefail

[ $# -ge 4 ] || { echo "usage: $0 VOXLANE PAKTURN DEMO_GYM CORPUS_VGM [SCREENSHOT_DIR]" >&2; exit 2; }
voxlane=$(realpath "$1") pakturn=$(realpath "$2") demo=$(realpath "$3") corpusVgm=$(realpath -m "$4")
shots=${5:+$(realpath -m "$5")}
for tool in Xvfb xdotool import convert identify python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
# Some images ship a stand-in called convert; the pixel checks need ImageMagick's.
case "$(convert -version 2>/dev/null)" in *ImageMagick*) ;; *) { echo "skipped: convert is not ImageMagick's"; exit 77; } ;; esac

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

# E2E_KEEP=folder keeps the pictures of a failed run there for a look.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${E2E_KEEP:-}" ]; then mkdir -p "$E2E_KEEP" && cp "$work"/*.png "$E2E_KEEP"/ 2>/dev/null || true; fi
  exit 1
}
started=$(date +%s)
step() { echo "--- [$(($(date +%s) - started)) s] $*"; }

# Polls a command every 0.1 s until it succeeds; fails after the given number of seconds.
waitFor() {
  local seconds=$1; shift
  local tries=$((seconds * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# --- The X server: it picks a free display itself and tells us which.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfbPid=$!
waitFor 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
screenW=1024 screenH=768

# FLTK's own file chooser, which keys can drive, also where the desktop's (GTK) one is installed:
# that is FLTK's documented per-user option.
export HOME="$work/home"
mkdir -p "$HOME/.fltk/fltk.org"
printf '; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n[.]\n\n\n[./options]\n\nFNFCUsesGTK:0\n' \
  >"$HOME/.fltk/fltk.org/fltk.prefs"

# --- Helpers on windows and pictures.
# Visible windows by exact caption ("pakturn" the message box, "PAKTURN" the window).
windowOf() {
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return; }
  done
  return 0
}
visible() { [ -n "$(windowOf "$1")" ]; }
gone() { [ -z "$(windowOf "$1")" ]; }
# Screen position of a window: sets wx, wy, ww, wh.
geometryOf() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}
# Clicks at a point given in the window's own coordinates.
clickAt() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
shoot() { import -window root "$work/screen.png"; }
# Crops a rectangle of the last screenshot, in window coordinates, to a file.
crop() { convert "$work/screen.png" -crop "$3x$4+$((wx + $1))+$((wy + $2))" +repage "$5"; }
# A signature of the pixels alone, so two crops compare equal when they look the same.
pixels() { identify -format '%#' "$1"; }
# Pixels darker than mid-grey: a text drawn in black on a light face.
darkPixels() { convert "$1" -colorspace Gray -threshold 50% -format '%[fx:int(w*h*(1-mean)+0.5)]' info:; }
cropMatches() { shoot && crop "$1" "$2" "$3" "$4" "$work/now.png" && [ "$(pixels "$work/now.png")" = "$5" ]; }
# The crop equals a reference picture, after fresh screenshots for up to the given seconds.
cropBecomes() {
  local seconds=$1 signature
  signature=$(pixels "$6")
  waitFor "$seconds" cropMatches "$2" "$3" "$4" "$5" "$signature"
}
# Answers FLTK's chooser: it opens in the chosen file's folder (the program's working
# folder the first time), so the name alone picks the file.
chooseFile() {
  waitFor 10 visible 'Choose File' || fail "the open-file dialog did not appear"
  xdotool windowfocus "$(windowOf 'Choose File')"
  sleep 0.2
  xdotool type --delay 20 "$1"
  sleep 0.2
  xdotool key Return
  waitFor 10 gone 'Choose File' || fail "the open-file dialog did not take $1"
}
# Asks a window to close as a window manager's close box does (WM_DELETE_WINDOW).
closeWindow() { python3 "$here/xhelper.py" close "$1"; }
# The whole text of the field at a point, as select-all and copy put it on the clipboard.
fieldText() {
  local text
  clickAt "$win" "$1" "$2"
  xdotool key ctrl+a ctrl+c
  text=$(python3 "$here/xhelper.py" clipboard; echo .)  # the dot keeps trailing newlines
  xdotool key Tab
  printf '%s' "${text%.}"
}
fieldReads() { [ "$(fieldText "$1" "$2"; echo .)" = "$3." ]; }
exited() { ! kill -0 "$appPid" 2>/dev/null; }
# Starts a program without arguments in a folder and waits for its window.
startApp() {
  local program=$1 folder=$2 caption=$3
  (cd "$folder" && exec "$program" >"$work/app.out" 2>"$work/app.err") &
  appPid=$!
  waitFor 20 visible "$caption" || fail "$caption did not open: $(cat "$work/app.err" "$work/xvfb.log")"
  win=$(windowOf "$caption")
  [ "$(xdotool getwindowname "$win")" = "$caption" ] || fail "caption of $caption"
  geometryOf "$win"
}
expectCentred() {
  [ "$ww" -eq "$1" ] && [ "$wh" -eq "$2" ] || fail "window size ${ww}x$wh, expected $1x$2"
  [ "$wx" -eq $(((screenW - $1) / 2)) ] && [ "$wy" -eq $(((screenH - $2) / 2)) ] ||
    fail "window at $wx,$wy is not centred"
}
# Replaces the text of a one-line field by typing, then moves the focus on.
typeInto() {
  clickAt "$win" "$1" "$2"
  xdotool key End
  xdotool key --repeat 24 BackSpace
  [ -n "$3" ] && xdotool type --delay 10 "$3"
  xdotool key Tab
  sleep 0.3
}

# ======================================================================================
step "voxlane: the window"
mkdir -p "$work/v" "$work/v-cli"
cp "$demo" "$work/v/demo.gym"
cp "$demo" "$work/v/taken.gym"
mkdir "$work/v/taken.mid"                      # the MIDI file's name is taken by a folder
printf 'Vgm \0\0\0\0\0\0\0\0' >"$work/v/notgym.gym"  # a VGM log under a GYM name
# A log long enough to do things while it runs, even on a busy machine: about twenty seconds
# of this build's speed, measured on two million frame commands through the command line.
# At most 160 million frames: a song of frame ends alone is one silence, and beyond about
# 167 million frames its end of track lies further on than a MIDI delta time can say.
python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(2_000_000))" "$work/v-cli/probe.gym"
probeStart=$(date +%s%N)
"$voxlane" -q "$work/v-cli/probe.gym"
probeMs=$((($(date +%s%N) - probeStart) / 1000000 + 1))
python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(min(160_000_000, max(4_000_000, 40_000_000_000 // int(sys.argv[2])))))" \
  "$work/v/long.gym" "$probeMs"
startApp "$voxlane" "$work/v" "VOXLANE ver1.2"
expectCentred 359 184

# Controls, in window coordinates.
edit1="9 140 216 22" edit2="270 28 48 22" select="252 140 76 29"
selectX=290 selectY=154 resetX=215 resetY=38 dacX=60 dacY=94 rightArrowX=309 rightArrowY=65

step "voxlane: reference pictures of the status texts, typed into the status line itself"
shoot
crop $edit2 "$work/edit2-192.png"
for text in "Done" "Error!" "Please Wait..."; do
  typeInto 117 151 "$text"
  shoot
  crop $edit1 "$work/status-$text.png"
done
typeInto 117 151 ""
shoot
crop $edit1 "$work/status-empty.png"
[ "$(pixels "$work/status-Done.png")" != "$(pixels "$work/status-Error!.png")" ] || fail "status references"
[ "$(darkPixels "$work/status-Please Wait....png")" -gt 60 ] || fail "status text not drawn"

step "voxlane: a run with DAC to WAVE gives what the command line gives"
clickAt "$win" $dacX $dacY
clickAt "$win" $selectX $selectY
chooseFile demo.gym
cropBecomes 30 $edit1 "$work/status-Done.png" || fail "the status line does not read Done"
"$voxlane" --dac-to-wave -q -o "$work/v-cli" "$work/v/demo.gym"
cmp "$work/v/demo.mid" "$work/v-cli/demo.mid" || fail "demo.mid differs from the command line's"
cmp "$work/v/demo.wav" "$work/v-cli/demo.wav" || fail "demo.wav differs from the command line's"
[ ! -e "$work/v/demo.vm3" ] || fail "a voice bank without ProgramChange"
shoot
crop 0 0 359 184 "$work/voxlane-window.png"
[ "$(darkPixels "$work/voxlane-window.png")" -gt 400 ] || fail "the window's texts are not drawn"

step "voxlane: an output that cannot be written shows Error!"
clickAt "$win" $selectX $selectY
chooseFile taken.gym
cropBecomes 30 $edit1 "$work/status-Error!.png" || fail "the status line does not read Error!"

step "voxlane: a file that cannot be loaded: message box, status stays Please Wait..."
clickAt "$win" $selectX $selectY
chooseFile notgym.gym
waitFor 10 visible voxlane || fail "no message box"
shoot
geometryOf "$(windowOf voxlane)"
crop 0 0 "$ww" "$wh" "$work/voxlane-error.png"
[ "$(darkPixels "$work/voxlane-error.png")" -gt 100 ] || fail "the message box shows no text"
xdotool windowfocus "$(windowOf voxlane)"
xdotool key Return
waitFor 10 gone voxlane || fail "the message box did not close"
geometryOf "$win"
cropBecomes 10 $edit1 "$work/status-Please Wait....png" || fail "the status line does not keep Please Wait..."

step "voxlane: Select works again after the error"
clickAt "$win" $selectX $selectY
chooseFile demo.gym
cropBecomes 30 $edit1 "$work/status-Done.png" || fail "no second run after the error"

step "voxlane: responsive during a long run; closing it lets the run finish"
clickAt "$win" $rightArrowX $rightArrowY  # 193
shoot
crop $edit2 "$work/edit2-now.png"
[ "$(pixels "$work/edit2-now.png")" != "$(pixels "$work/edit2-192.png")" ] || fail "the scroll bar did not move"
clickAt "$win" $selectX $selectY
chooseFile long.gym
cropBecomes 10 $edit1 "$work/status-Please Wait....png" || fail "no Please Wait... during the run"
clickAt "$win" $resetX $resetY
cropBecomes 10 $edit2 "$work/edit2-192.png" || fail "Reset did not answer during the run"
clickAt "$win" $selectX $selectY
sleep 1
gone 'Choose File' || fail "Select opened a dialog during the run"
[ ! -e "$work/v/long.mid" ] || fail "the long run ended too soon to test it"
closeWindow "$win"
waitFor 10 gone "VOXLANE ver1.2" || fail "the window did not close"
[ ! -e "$work/v/long.mid" ] || fail "the run ended before the window closed"
waitFor 180 exited || fail "voxlane did not end after its run"
wait "$appPid" || fail "voxlane ended with status $?"
appPid=''
[ -s "$work/v/long.mid" ] || fail "the run was not finished after the window closed"

# ======================================================================================
step "pakturn: the window"
mkdir -p "$work/p" "$work/p-cli"
[ -f "$corpusVgm" ] && cp "$corpusVgm" "$work/p/song.vgm"
python3 - "$work/p" <<'EOF'
import gzip, os, sys
folder = sys.argv[1]
header = bytearray(0x40); header[0:4] = b"Vgm "; header[8:12] = (0x150).to_bytes(4, "little")
header[0x34:0x38] = (0x0C).to_bytes(4, "little")
def log(commands):
    data = header + commands
    data[4:8] = (len(data) - 4).to_bytes(4, "little")
    return bytes(data)
if not os.path.exists(folder + "/song.vgm"):  # a key-on, a tone and a second of waits
    notes = bytes([0x52, 0x28, 0xF0, 0x50, 0x8A, 0x50, 0x90]) + bytes([0x62]) * 60 + bytes([0x66])
    open(folder + "/song.vgm", "wb").write(log(notes))
song = open(folder + "/song.vgm", "rb").read()
open(folder + "/other.vgm", "wb").write(b"XXXX" + song[4:])              # not "Vgm ", still read
open(folder + "/packed.vgz", "wb").write(gzip.compress(song))
open(folder + "/odd.vgm", "wb").write(log(bytes([0x50, 0x9F, 0x96])))   # 0x96: unknown
open(folder + "/silent.vgm", "wb").write(log(bytes([0x62, 0x66])))      # no chip write
EOF
startApp "$pakturn" "$work/p" "PAKTURN"
expectCentred 302 141
memo="9 9 176 80" open="192 60 73 29" openX=228 openY=74

shoot
crop $memo "$work/memo-start.png"
crop $open "$work/open-button.png"
[ "$(darkPixels "$work/memo-start.png")" -gt 150 ] || fail "the first memo line is not drawn"
[ "$(darkPixels "$work/open-button.png")" -gt 40 ] || fail "the button caption is not drawn"

step "pakturn: the memo after three runs, read back through the clipboard"
first='ファイルを選択して下さい。'
fieldReads 100 50 "$first" || fail "the memo does not start with its first line"
clickAt "$win" $openX $openY
chooseFile song.vgm
waitFor 30 fieldReads 100 50 "$first"$'\n' || fail "no empty line after a run without a message"
clickAt "$win" $openX $openY
chooseFile other.vgm
clickAt "$win" $openX $openY
chooseFile odd.vgm
three="$first"$'\n\nVgm ファイルではありません.\n未知のイベントが存在します.'
waitFor 30 fieldReads 100 50 "$three" || fail "the memo reads '$(fieldText 100 50)'"
shoot
crop $memo "$work/memo-three.png"
startDark=$(darkPixels "$work/memo-start.png") threeDark=$(darkPixels "$work/memo-three.png")
echo "dark pixels in the memo: $startDark at the start, $threeDark after the runs"
[ "$threeDark" -gt $((startDark * 2)) ] || fail "the two messages are not drawn"
[ ! -e "$work/p/odd.gym" ] || fail "a log with an unknown command gave a .gym"
"$pakturn" -q -o "$work/p-cli" "$work/p/song.vgm" "$work/p/other.vgm" || true
cmp "$work/p/song.gym" "$work/p-cli/song.gym" || fail "song.gym differs from the command line's"
cmp "$work/p/other.gym" "$work/p-cli/other.gym" || fail "other.gym differs from the command line's"
shoot
crop 0 0 302 141 "$work/pakturn-window.png"

step "pakturn: an error that escapes the run: message box, no memo line"
clickAt "$win" $openX $openY
chooseFile silent.vgm
waitFor 10 visible pakturn || fail "no message box"
xdotool windowfocus "$(windowOf pakturn)"
xdotool key Return
waitFor 10 gone pakturn || fail "the message box did not close"
fieldReads 100 50 "$three" || fail "the error added a memo line"

step "pakturn: a VGZ log"
clickAt "$win" $openX $openY
chooseFile packed.vgz
waitFor 60 test -e "$work/p/packed.gym" || fail "no packed.gym"
cmp "$work/p/packed.gym" "$work/p/song.gym" || fail "the VGZ gave another log than its VGM"
closeWindow "$win"
# FLTK drops a close request that comes while a modal window or a grab is up, and the file
# chooser has only just gone: a window still open is asked once more before the step fails, and
# a failure says whether the window or the process stayed.
if ! waitFor 10 gone "PAKTURN"; then
  echo "the window was still open 10 s after the close request; asking again"
  closeWindow "$win"
  waitFor 20 gone "PAKTURN" || fail "the window did not close: $(cat "$work/app.err")"
fi
waitFor 60 exited || fail "pakturn did not end after its window closed: $(cat "$work/app.err")"
wait "$appPid" || fail "pakturn ended with status $?"
appPid=''

# ======================================================================================
step "without the Japanese font both windows fall back to a face that shows Latin texts"
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <cachedir>$work/fontcache</cachedir>
  <selectfont><rejectfont><pattern><patelt name="family"><string>IPAPGothic</string></patelt></pattern></rejectfont></selectfont>
</fontconfig>
EOF
export FONTCONFIG_FILE="$work/fonts.conf"
startApp "$pakturn" "$work/p" "PAKTURN"
shoot
crop $memo "$work/memo-fallback.png"
[ "$(pixels "$work/memo-fallback.png")" != "$(pixels "$work/memo-start.png")" ] ||
  fail "the memo looks the same without the Japanese font: it was not drawn with it"
kill "$appPid"; wait "$appPid" 2>/dev/null || true; appPid=''
startApp "$voxlane" "$work/v" "VOXLANE ver1.2"
shoot
crop $select "$work/select-fallback.png"
[ "$(darkPixels "$work/select-fallback.png")" -gt 40 ] || fail "no Latin caption with the fallback face"
kill "$appPid"; wait "$appPid" 2>/dev/null || true; appPid=''
unset FONTCONFIG_FILE

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  cp "$work/voxlane-window.png" "$work/pakturn-window.png" "$shots/"
fi
echo "PASS"
