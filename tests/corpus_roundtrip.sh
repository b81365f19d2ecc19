#!/usr/bin/env bash
# Every real VGM/VGZ log goes through pakturn, then through voxlane (with and without the DAC
# and voice options); the independent MIDI reader must accept each file and find notes, and
# soxi must accept each WAVE. Usage: corpus_roundtrip.sh PAKTURN VOXLANE CORPUS_DIR MIDI_LISTER
set -euo pipefail
pakturn=$1 voxlane=$2 corpus=$3 lister=$4

shopt -s nullglob
logs=("$corpus"/*.vgm "$corpus"/*.vgz)
if [ ${#logs[@]} -eq 0 ]; then
  echo "no corpus at $corpus"
  exit 77
fi
if ! /usr/bin/python3 -c 'import mido' 2>/dev/null; then
  echo "python3-mido is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/gym" "$work/plain" "$work/full"

"$pakturn" -q -o "$work/gym" "${logs[@]}"
"$voxlane" -q -o "$work/plain" "$work"/gym/*.gym
"$voxlane" -q --dac-to-wave --program-change --extra-mode -o "$work/full" "$work"/gym/*.gym

failures=0
for log in "${logs[@]}"; do
  name=$(basename "${log%.*}")
  for dir in plain full; do
    mid="$work/$dir/$name.mid"
    if ! listing=$(/usr/bin/python3 "$lister" "$mid"); then
      echo "FAIL $dir/$name.mid: the MIDI reader refused it"
      failures=$((failures + 1))
      continue
    fi
    notes=$(grep -c ' note_on ' <<<"$listing" || true)
    if [ "$notes" -eq 0 ]; then
      echo "FAIL $dir/$name.mid: no notes"
      failures=$((failures + 1))
    fi
  done
  wav="$work/full/$name.wav"
  if [ -f "$wav" ] && command -v soxi >/dev/null; then
    if [ "$(soxi -r "$wav")" != 16380 ] || [ "$(soxi -c "$wav")" != 1 ] || [ "$(soxi -b "$wav")" != 16 ]; then
      echo "FAIL $name.wav: soxi reports $(soxi -r "$wav") Hz, $(soxi -c "$wav") channels, $(soxi -b "$wav") bits"
      failures=$((failures + 1))
    fi
  fi
done
echo "${#logs[@]} logs, $failures failures"
[ "$failures" -eq 0 ]
