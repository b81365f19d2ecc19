#!/usr/bin/env bash
# What the programs load: a command-line run loads no window library and no libgme; the window
# comes from its module and a missing module is a clear error; --soundfont still finds libgme.
#   startup_libraries.sh VOXLANE PAKTURN DEMO.gym WINDOWS(ON|OFF)
set -euo pipefail
voxlane=$1 pakturn=$2 demo=$3 windows=$4
work=$(mktemp -d /tmp/voxlane-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The shared objects a run loaded, one soname a line (ld.so's own account of it).
loaded() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[0\];  needed by.*/\1/p; s/.*file=\([^ ]*\) \[0\];  dynamically loaded by.*/\1/p' | sort -u; }
window_libs='fltk|libX|Xft|fontconfig|freetype|libgme'

for run in "$voxlane --version" "$pakturn --version" "$voxlane -q -o $work $demo" "$pakturn --help"; do
  libs=$(loaded $run)
  [[ -n $libs ]] || fail "ld.so reported nothing for: $run"
  if grep -E "$window_libs" <<<"$libs"; then fail "a command-line run loaded the libraries above: $run"; fi
done
[[ -s $work/$(basename "${demo%.*}").mid ]] || fail "voxlane wrote no MIDI file of the demo"

# The SoundFont is the one run that needs libgme, and gets it.
cp "$demo" "$work/font.gym"
libs=$(loaded "$voxlane" -q -j 1 --soundfont "$work/font.gym")
grep -q libgme <<<"$libs" || fail "--soundfont did not load libgme: $libs"
[[ -s $work/font.sf2 ]] || fail "--soundfont wrote no font"

if [[ $windows == ON ]]; then
  # A copy of a program without its module: the window cannot open, and says why, before
  # anything of the window's is loaded.
  for p in "$voxlane" "$pakturn"; do
    name=$(basename "$p")
    mkdir -p "$work/alone"
    cp "$p" "$work/alone/$name"
    set +e
    msg=$(DISPLAY=:9 "$work/alone/$name" --window 2>&1 >/dev/null)
    status=$?
    set -e
    [[ $status == 2 ]] || fail "$name without its window module: status $status, wanted 2"
    grep -q "^$name: the window could not be loaded: .*$name-window.so is missing" <<<"$msg" ||
      fail "$name without its window module said: $msg"
  done
fi
echo "startup libraries: ok"
