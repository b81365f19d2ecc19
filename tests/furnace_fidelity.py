#!/usr/bin/python3
"""Furnace playing voxlane's module against libgme playing the log.

For each song: pakturn (for a VGM/VGZ), voxlane --furnace, Furnace renders the module once,
gme_render plays the GYM log; loudness envelope and pitch classes are compared as the
SoundFont fidelity test compares them (aligned within 6 frames), and held at env >= 0.8 and pc >= 0.9 where libgme's
own GYM-against-VGM ceiling reaches those figures. The whole corpus is measured by
bench/furnace_fidelity.py; this runs the songs given, or with --longest S every corpus song
of at most S seconds. Skipped (77) without Furnace, numpy or the corpus, and in sanitized
builds (the figures do not change there, only the time).

usage: furnace_fidelity.py VOXLANE PAKTURN GME_RENDER FURNACE CORPUS SANITIZED (--longest S | SONG...)
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_checks import corpus_missing, gym_log, table_head, verdict  # noqa: E402

ENV_FLOOR = 0.8
PC_FLOOR = 0.9
# Songs whose ceiling allows the floors but which do not reach them, held at their figures
# (env, pc) less 0.05 so that they do not fall further (what is known is in bench/RESULTS.md):
# a PSG song whose 1-2-frame rests are silent in libgme but not in Furnace, whose PSG output
# steps and decays where a tone stops.
SHORT = {
    "opeth_windowpane_mini_homebrew": (0.69, 0.96),
}
SHORT_MARGIN = 0.05
# Furnace renders the module from its first row as libgme plays the log from its first frame,
# so the two are aligned within a frame or two; a search as wide as the SoundFont's (whose
# player may start later) finds, on a song that repeats one figure, a match one figure away.
REACH = 6


def main():
    if len(sys.argv) < 8:
        print(__doc__)
        return 2
    voxlane, pakturn, gme_render, furnace, corpus, sanitized = sys.argv[1:7]
    if sanitized in ("1", "ON", "TRUE"):
        print("SKIP: sanitized build")
        return 77
    if not os.path.exists(furnace):
        print("SKIP: no Furnace player at " + furnace)
        return 77
    try:
        module_source = importlib.util.spec_from_file_location(
            "fidelity_measures", os.path.join(os.path.dirname(os.path.abspath(__file__)), "soundfont_fidelity.py"))
        m = importlib.util.module_from_spec(module_source)
        module_source.loader.exec_module(m)
    except ImportError:
        print("SKIP: numpy is not installed")
        return 77
    songs = sys.argv[7:]
    if songs[:1] == ["--longest"] and os.path.isdir(corpus):
        songs = sorted(s for s in os.listdir(corpus) if s.lower().endswith((".vgm", ".vgz", ".gym"))
                       and m.log_seconds(os.path.join(corpus, s)) <= float(songs[1]))
    if corpus_missing(corpus, songs):
        return 77
    failed = []
    table_head("song", "ceiling env", "ceiling pc", "env", "pc", "held")
    with tempfile.TemporaryDirectory() as out:
        for song in songs:
            original = os.path.join(corpus, song)
            name = os.path.splitext(song)[0]
            log = gym_log(pakturn, corpus, song, out)
            subprocess.run([voxlane, "-q", "-o", out, "--furnace", log], check=True)
            wav = os.path.join(out, name + "-furnace.wav")
            subprocess.run([furnace, "-loglevel", "error", "-loops", "0", "-output", wav, os.path.join(out, name + ".fur")],
                           check=True, capture_output=True, env={**os.environ, "HOME": out})
            if not os.path.exists(wav):
                failed.append(f"{name}: Furnace wrote no WAVE")
                continue
            seconds = m.log_seconds(log)
            chip = m.features(m.play_log(gme_render, log, seconds, os.path.join(out, "chip.wav")))
            ceiling = (float("nan"), float("nan"))
            if log != original:
                ceiling = m.compare(chip, m.features(m.play_log(gme_render, original, min(seconds, m.log_seconds(original)),
                                                                os.path.join(out, "original.wav"))), REACH)
            got = m.compare(chip, m.features(m.read_wav(wav)), REACH)
            held = ceiling[0] >= ENV_FLOOR and ceiling[1] >= PC_FLOOR
            env_floor, pc_floor = ENV_FLOOR, PC_FLOOR
            short = SHORT.get(name) if held else None
            if short:
                env_floor, pc_floor = short[0] - SHORT_MARGIN, short[1] - SHORT_MARGIN
            print(f"| {name} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | {got[0]:.2f} | {got[1]:.2f} | "
                  f"{'short, held as it is' if short else 'yes' if held else 'no'} |", flush=True)
            if held and not (got[0] >= env_floor and got[1] >= pc_floor):
                failed.append(f"{name}: envelope {got[0]:.2f} (>= {env_floor:.2f}), pitch classes {got[1]:.2f} "
                              f"(>= {pc_floor:.2f})")
    return verdict(failed)


if __name__ == "__main__":
    sys.exit(main())
