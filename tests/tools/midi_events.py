#!/usr/bin/python3
"""Lists the events of a Standard MIDI File with an independent reader (mido), one per line.

Each line: absolute tick, then the message as mido names it with its fields sorted, e.g.
  0 set_tempo tempo=500000
  2 note_on channel=0 note=60 velocity=127
The last line is the end of track. A file mido cannot read exits with status 1.
"""
import sys

import mido


def main(path):
    try:
        mid = mido.MidiFile(path)
    except Exception as e:  # any reader complaint is a broken file
        print(f"unreadable: {e}", file=sys.stderr)
        return 1
    print(f"type={mid.type} tracks={len(mid.tracks)} ticks_per_beat={mid.ticks_per_beat}")
    for track in mid.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            d = msg.dict()
            d.pop("time", None)
            kind = d.pop("type")
            fields = " ".join(f"{k}={d[k]}" for k in sorted(d))
            print(f"{tick} {kind} {fields}".rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
