#!/usr/bin/env bash
# Real VGM logs with GD3 tags and loops: pakturn --gymx, then voxlane --loops 2 (and with
# --tags --tracks), read back with mido. The looped song is one loop longer than the plain
# one, its markers sit at the loop's ends, and the plain conversion of the headed log is the
# bare log's plus the title. Usage: loops_roundtrip.sh PAKTURN VOXLANE CORPUS_DIR
set -euo pipefail
pakturn=$1 voxlane=$2 corpus=$3

logs=()
for name in s3k_icecap_zone_1.vgm thunder_force3_cerberus.vgm sf2_water_goddess_mitula.vgm \
            earthworm_jim_lights.vgm task_force_harrier_ex_frozen_sea.vgz; do
  if [ -f "$corpus/$name" ]; then logs+=("$corpus/$name"); fi
done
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
mkdir "$work/gymx" "$work/bare" "$work/once" "$work/twice" "$work/all" "$work/bare-mid"
"$pakturn" -q --gymx -o "$work/gymx" "${logs[@]}"
"$pakturn" -q -o "$work/bare" "${logs[@]}"
"$voxlane" -q -o "$work/once" "$work"/gymx/*.gym
"$voxlane" -q --loops 2 -o "$work/twice" "$work"/gymx/*.gym
"$voxlane" -q --loops 2 --tags --tracks -o "$work/all" "$work"/gymx/*.gym
"$voxlane" -q -o "$work/bare-mid" "$work"/bare/*.gym

/usr/bin/python3 - "$work" <<'PY'
import os, struct, sys
import mido

work = sys.argv[1]
failures = 0

def fail(msg):
    global failures
    failures += 1
    print("FAIL " + msg)

def tick(frames):
    # The frame clock at the default bar length of 192: 1.6 ticks a frame, truncated.
    return frames * 8 // 5

def events(path):
    mid = mido.MidiFile(path)
    out = []
    for track in mid.tracks:
        t = 0
        for msg in track:
            t += msg.time
            out.append((t, msg))
    return mid, out

for gym in sorted(os.listdir(os.path.join(work, "gymx"))):
    name = gym[:-4]
    data = open(os.path.join(work, "gymx", gym), "rb").read()
    loop = struct.unpack_from("<I", data, 420)[0]
    title = data[4:36].split(b"\0")[0].decode()
    frames, i, body = 0, 428, data
    while i < len(body):
        c = body[i]
        frames += c == 0
        i += 1 if c == 0 else 3 if c in (1, 2) else 2
    if not 0 < loop < frames:
        fail(f"{name}: loop start {loop} of {frames} frames")
        continue
    _, once = events(os.path.join(work, "once", name + ".mid"))
    _, twice = events(os.path.join(work, "twice", name + ".mid"))
    end_once, end_twice = once[-1][0], twice[-1][0]
    expected = end_once + tick(frames) - tick(loop)
    if abs(end_twice - expected) > 2:
        fail(f"{name}: looped song ends at {end_twice}, expected about {expected}")
    marks = [(t, m.text) for t, m in twice if m.type == "marker"]
    if marks != [(tick(loop) + 1, "loopStart"), (tick(frames) + 1, "loopEnd")]:
        fail(f"{name}: markers {marks}, expected loopStart at {tick(loop) + 1}, loopEnd at {tick(frames) + 1}")
    if any(m.type == "marker" for _, m in once):
        fail(f"{name}: markers without --loops")
    _, bare = events(os.path.join(work, "bare-mid", name + ".mid"))
    headed = [(t, m) for t, m in once if not (m.type == "text" and m.text == title)]
    if [(t, str(m)) for t, m in headed] != [(t, str(m)) for t, m in bare]:
        fail(f"{name}: the headed log converts differently from the bare one")
    mid, full = events(os.path.join(work, "all", name + ".mid"))
    names = [m.name for m in (msg for tr in mid.tracks[1:] for msg in tr[:1])]
    if mid.type != 1 or len(mid.tracks) < 2 or not all(n.startswith(("FM ", "PSG ")) for n in names):
        fail(f"{name}: type {mid.type}, track names {names}")
    if [m.name for m in mid.tracks[0] if m.type == "track_name"] != [title]:
        fail(f"{name}: the song's track is not named {title!r}")
    print(f"{name}: loop {loop}/{frames} frames, ends {end_once} -> {end_twice}, tracks {names}")

print(f"{failures} failures")
sys.exit(1 if failures else 0)
PY
