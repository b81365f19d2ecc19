#!/usr/bin/python3
"""Tempo rows as Furnace plays them: every key-on on the tick the chip heard it.

For each song (a VGM/VGZ through pakturn first) and each beat grid (--tempo auto, --bpm 137.3,
a tempo that is no whole number of ticks per sixteenth): voxlane --furnace writes the module
of one row per frame and the module on the grid; Furnace reads the grid module back as text
(its speed above 1, its virtual tempo, delays) and exports both as VGM. Every FM key-on of
the grid module must fall on a tick where the one-row-per-frame module keys the same channel
on, and most key-ons must be kept (two in one row of one channel keep the first). A grid
that finds no beat writes the same module as without it. bench/furnace_fidelity.py --tempo
measures the whole corpus. Skipped (77) without Furnace or the corpus.

usage: furnace_tempo_rows.py VOXLANE PAKTURN FURNACE CORPUS SONG...
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_checks import corpus_missing, furnace, gym_log, table_head, verdict, vgm_commands  # noqa: E402

KEPT_FLOOR = 0.6
GRIDS = (["--tempo", "auto"], ["--bpm", "137.3"])
_KEY_CHANNEL = {0: 0, 1: 1, 2: 2, 4: 3, 5: 4, 6: 5}


def vgm_key_ons(path):
    """{FM channel: [tick of each key-on]} of a VGM at 60 ticks a second (735 samples)."""
    ons = {}
    for samples, c, args in vgm_commands(path):
        if c == 0x52 and args[0] == 0x28 and args[1] & 0xF0 and (args[1] & 7) in _KEY_CHANNEL:
            ons.setdefault(_KEY_CHANNEL[args[1] & 7], []).append(samples / 735.0)
    return ons


def key_on_match(furnace_exe, home, frame_module, grid_module):
    """(key-ons one row per frame, key-ons on the grid, of those on a tick of the first)."""
    counts = []
    for module in (frame_module, grid_module):
        vgm = module + ".vgm"
        furnace(furnace_exe, home, "-vgmout", vgm, module)
        counts.append(vgm_key_ons(vgm))
    frame, grid = counts
    total = sum(len(v) for v in frame.values())
    kept = sum(len(v) for v in grid.values())
    exact = sum(1 for ch, ticks in grid.items() for t in ticks if round(t) in {round(x) for x in frame.get(ch, [])})
    return total, kept, exact


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    voxlane, pakturn, furnace_exe, corpus = sys.argv[1:5]
    songs = sys.argv[5:]
    if not os.path.exists(furnace_exe):
        print("SKIP: no Furnace player at " + furnace_exe)
        return 77
    if corpus_missing(corpus, songs):
        return 77
    failed = []
    table_head("song", "grid", "speed", "virtual tempo", "key-ons", "kept", "on their tick")
    with tempfile.TemporaryDirectory() as out:
        for song in songs:
            name = os.path.splitext(song)[0]
            log = gym_log(pakturn, corpus, song, out)
            frame_dir = os.path.join(out, "frames")
            os.makedirs(frame_dir, exist_ok=True)
            subprocess.run([voxlane, "-q", "-o", frame_dir, "--furnace", log], check=True)
            frame_module = os.path.join(frame_dir, name + ".fur")
            for grid in GRIDS:
                grid_dir = os.path.join(out, grid[1])
                os.makedirs(grid_dir, exist_ok=True)
                subprocess.run([voxlane, "-q", "-o", grid_dir, "--furnace", *grid, log], check=True)
                grid_module = os.path.join(grid_dir, name + ".fur")
                label = f"{name} {' '.join(grid)}"
                if open(grid_module, "rb").read() == open(frame_module, "rb").read():
                    print(f"| {name} | {' '.join(grid)} | no beat | | | | |", flush=True)
                    continue
                text_path = grid_module + ".txt"
                furnace(furnace_exe, out, "-txtout", text_path, grid_module)
                text = open(text_path, encoding="utf-8", errors="replace").read()
                speed = re.search(r"^- speeds: (\d+)", text, re.M)
                tempo = re.search(r"^- virtual tempo: (\d+)/(\d+)", text, re.M)
                if not speed or int(speed.group(1)) < 2 or not tempo or " ED0" not in text:
                    failed.append(f"{label}: no speed, virtual tempo or delay in Furnace's reading")
                    continue
                total, kept, exact = key_on_match(furnace_exe, out, frame_module, grid_module)
                print(f"| {name} | {' '.join(grid)} | {speed.group(1)} | {tempo.group(1)}/{tempo.group(2)} | "
                      f"{total} | {kept} | {exact} |", flush=True)
                if exact != kept:
                    failed.append(f"{label}: {kept - exact} of {kept} key-ons off their tick")
                if kept < KEPT_FLOOR * total:
                    failed.append(f"{label}: {kept} of {total} key-ons kept (at least {KEPT_FLOOR:.0%})")
    return verdict(failed)


if __name__ == "__main__":
    sys.exit(main())
