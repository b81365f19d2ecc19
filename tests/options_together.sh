#!/usr/bin/env bash
# Every option at once on real logs with a loop and DAC drums: pakturn --gymx, then voxlane
# with the drums, their kit, the found tempo, two passes of the loop, tags, voice files and the
# WAVE, once as one track and once as a track per channel. Read back with mido: the split file
# holds exactly the one-track file's events; the drums have their own track and channel 16 none;
# the loop's marks and the song's end keep their real times under the found tempo; the WAVE
# lasts as long as the looped song. Usage: options_together.sh PAKTURN VOXLANE CORPUS_DIR
set -euo pipefail
pakturn=$1 voxlane=$2 corpus=$3

logs=()
for name in s3k_icecap_zone_1.vgm comix_zone_options.vgm; do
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
mkdir "$work/gymx" "$work/one" "$work/split"
"$pakturn" -q --gymx -o "$work/gymx" "${logs[@]}"
all=(--drums --soundfont --tempo auto --loops 2 --tags --voices opm,tfi,dmp --dac-to-wave)
"$voxlane" -q "${all[@]}" -o "$work/one" "$work"/gymx/*.gym
"$voxlane" -q "${all[@]}" --tracks -o "$work/split" "$work"/gymx/*.gym

/usr/bin/python3 - "$work" <<'PY'
import os, struct, sys
import mido

work = sys.argv[1]
failures = 0

def fail(msg):
    global failures
    failures += 1
    print("FAIL " + msg)

def absolute(track):
    t, out = 0, []
    for msg in track:
        t += msg.time
        out.append((t, msg))
    return out

def seconds_of(mid, kind):
    # Real times of the events of one kind, through the file's own tempo map.
    t, out = 0.0, []
    for msg in mid:
        t += msg.time
        if msg.type == kind:
            out.append((t, msg))
    return out

for gym in sorted(os.listdir(os.path.join(work, "gymx"))):
    name = gym[:-4]
    data = open(os.path.join(work, "gymx", gym), "rb").read()
    loop = struct.unpack_from("<I", data, 420)[0]
    frames, i = 0, 428
    while i < len(data):
        c = data[i]
        frames += c == 0
        i += 1 if c == 0 else 3 if c in (1, 2) else 2
    one = mido.MidiFile(os.path.join(work, "one", name + ".mid"))
    split = mido.MidiFile(os.path.join(work, "split", name + ".mid"))
    if one.type != 0 or split.type != 1:
        fail(f"{name}: types {one.type}, {split.type}")
        continue

    def key(item):
        t, m = item
        return (t, getattr(m, "channel", -1))

    plain = [(t, m) for t, m in absolute(one.tracks[0]) if m.type not in ("end_of_track",)]
    merged = []
    for track in split.tracks:
        merged += [(t, m) for t, m in absolute(track) if m.type not in ("end_of_track",)
                   and not (m.type == "track_name" and track is not split.tracks[0])]
    # The order within one tick on one channel is kept; across channels it may differ.
    by = lambda evs: sorted(((t, getattr(m, "channel", -1), i, m.bytes() if not m.is_meta else
                             (m.type, sorted((k, str(v)) for k, v in m.dict().items() if k != "time")))
                             for i, (t, m) in enumerate(evs)), key=lambda x: (x[0], x[1], x[2]))
    a = [(t, c, b) for t, c, _, b in by(plain)]
    b = [(t, c, bb) for t, c, _, bb in by(merged)]
    if a != b:
        fail(f"{name}: the split file's events differ from the one-track file's ({len(a)} against {len(b)})")

    names = [m.name for track in split.tracks for m in track if m.type == "track_name"]
    drums = [tr for tr in split.tracks if any(m.type == "track_name" and m.name == "Drums" for m in tr)]
    if len(drums) != 1 or not any(m.type == "note_on" and m.channel == 9 for m in drums[0]):
        fail(f"{name}: no Drums track with channel-10 notes among {names}")
    if any(m.type == "note_on" and m.channel == 15 for tr in split.tracks for m in tr):
        fail(f"{name}: notes on channel 16 with --drums")
    if any(m.type == "set_tempo" for tr in split.tracks[1:] for m in tr):
        fail(f"{name}: a tempo event outside the first track")
    if not any(m.type == "text" and m.text.startswith("tempo ") and m.text.endswith(" BPM (auto)")
               for m in split.tracks[0]):
        fail(f"{name}: no found tempo in the first track")

    # The loop marks at their real times, within a frame and a tick of the found tempo.
    marks = [(t, m.text) for t, m in seconds_of(one, "marker")]
    if [text for _, text in marks] != ["loopStart", "loopEnd"]:
        fail(f"{name}: markers {marks}")
    else:
        tempo = max(m.tempo for m in one.tracks[0] if m.type == "set_tempo")
        slack = 1 / 60 + tempo / 1e6 / one.ticks_per_beat
        for (t, text), frame in zip(marks, (loop, frames)):
            if abs(t - frame / 60) > slack:
                fail(f"{name}: {text} at {t:.3f} s, frame {frame} is at {frame / 60:.3f} s")

    # The WAVE covers the first pass and the loop again, from the song's start.
    wav = open(os.path.join(work, "one", name + ".wav"), "rb").read()
    seconds = (len(wav) - 44) / 2 / 16380
    expected = (2 * frames - loop) / 60
    if abs(seconds - expected) > 2 / 60:
        fail(f"{name}: WAVE of {seconds:.3f} s, the looped song lasts {expected:.3f} s")

    outputs = set(os.listdir(os.path.join(work, "split")))
    for ext in (".sf2", ".opm", ".wav"):
        if name + ext not in outputs:
            fail(f"{name}: no {name}{ext}")
    if not any(o.startswith(name + ".") and o.endswith(".tfi") for o in outputs):
        fail(f"{name}: no TFI voice")
    print(f"{name}: {len(a)} events, {len(split.tracks)} tracks, loop {loop}/{frames} frames")

sys.exit(1 if failures else 0)
PY
