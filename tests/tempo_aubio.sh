#!/usr/bin/env bash
# The tempo that --tempo auto finds, against an independent estimate from the song's sound:
# libgme plays the log (at most its first 90 s, never past its end) and aubio's beat tracker
# marks the beats; the median interval between them gives its tempo (aubio's own mean figure
# reads a few per cent off and is pulled up by double-time beats). On songs with a steady
# beat the two agree within 3 %, up to a factor of 2.
# Usage: tempo_aubio.sh PAKTURN VOXLANE GME_RENDER CORPUS_DIR
set -euo pipefail
pakturn=$1 voxlane=$2 render=$3 corpus=$4

if ! command -v aubio >/dev/null || ! /usr/bin/python3 -c 'import mido' 2>/dev/null; then
  echo "aubio or python3-mido is not installed"
  exit 77
fi
songs=(arrow_flash_source_of_evilness.gym sf2_town.gym comix_zone_options.vgm deflemask_green_hill_cover.vgm
       earthworm_jim_lights.vgm s3k_icecap_zone_1.vgm sf2_lively_town.vgm vgmmaker_singularity.vgm)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
found=0
for song in "${songs[@]}"; do
  [ -f "$corpus/$song" ] || continue
  found=1
  name=${song%.*}
  case $song in
    *.gym) cp "$corpus/$song" "$work/$name.gym" ;;
    *) "$pakturn" -q -o "$work" "$corpus/$song" ;;
  esac
done
if [ $found -eq 0 ]; then
  echo "no corpus at $corpus"
  exit 77
fi
mkdir "$work/mid"
"$voxlane" -q --tempo auto -o "$work/mid" "$work"/*.gym

failures=0
for gym in "$work"/*.gym; do
  name=$(basename "$gym" .gym)
  frames=$(/usr/bin/python3 - "$gym" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
i = 428 if data[:4] == b"GYMX" else 0
frames = 0
while i < len(data):
    c = data[i]
    frames += c == 0
    i += 1 if c == 0 else 3 if c in (1, 2) else 2
print(frames)
PY
)
  seconds=$(/usr/bin/python3 -c "print(min(90.0, $frames / 60))")
  "$render" "$gym" "$work/$name.wav" "$seconds"
  aubio beat "$work/$name.wav" > "$work/$name.beats" 2>/dev/null
  if ! /usr/bin/python3 - "$work/mid/$name.mid" "$work/$name.beats" "$name" <<'PY'; then
import statistics, sys
import mido
mid, beats, name = sys.argv[1:]
texts = [m.text for m in mido.MidiFile(mid).tracks[0] if m.type == "text" and m.text.endswith("BPM (auto)")]
if not texts:
    print(f"FAIL {name}: no tempo found")
    sys.exit(1)
ours = float(texts[0].split()[1])
times = [float(line) for line in open(beats) if line.strip()]
gaps = [b - a for a, b in zip(times, times[1:])]
if len(gaps) < 8:
    print(f"FAIL {name}: aubio marked only {len(times)} beats")
    sys.exit(1)
theirs = 60 / statistics.median(gaps)
ratio = ours / theirs
while ratio > 2 ** 0.5:
    ratio /= 2
while ratio < 2 ** -0.5:
    ratio *= 2
verdict = "ok" if abs(ratio - 1) <= 0.03 else "FAIL"
print(f"{verdict} {name}: found {ours:.2f} BPM, aubio's beats {theirs:.2f} BPM, off by {100 * (ratio - 1):+.2f} %")
sys.exit(0 if verdict == "ok" else 1)
PY
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
