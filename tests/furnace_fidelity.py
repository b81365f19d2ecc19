#!/usr/bin/python3
"""Furnace playing voxlane's module against libgme playing the log.

For each song: pakturn (for a VGM/VGZ), voxlane --furnace, Furnace renders the module once,
gme_render plays the GYM log; loudness envelope and pitch classes are compared as the
SoundFont fidelity test compares them (aligned within 6 frames), and held at env >= 0.8 and pc >= 0.9 where libgme's
own GYM-against-VGM ceiling reaches those figures. The whole corpus is measured by
bench/furnace_fidelity.py; this runs the songs given, or with --longest S every corpus song
of at most S seconds. Skipped (77) without Furnace, numpy or the corpus, and in sanitized
builds (the figures do not change there, only the time).

Where Furnace's rendering falls short, the module's writes as Furnace plays them (its VGM
export, the DAC as single writes) are played by libgme: a song whose two emulators, given
the same writes, lie further apart than the floors holds on those writes instead (see
EMULATORS_MARGIN).

usage: furnace_fidelity.py VOXLANE PAKTURN GME_RENDER FURNACE CORPUS SANITIZED (--longest S | SONG...)
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_checks import corpus_missing, furnace as run_furnace, gym_log, table_head, verdict  # noqa: E402

ENV_FLOOR = 0.8
PC_FLOOR = 0.9
# Where Furnace's rendering falls below the floors, the module's own writes (Furnace's VGM
# export of it) are played by libgme too. When Furnace and libgme, given those very writes,
# lie further apart than the floors, the difference is the two emulators' and not the module's:
# the song then holds if libgme playing the module's writes reaches the floors against the log
# and Furnace's rendering comes within EMULATORS_MARGIN of the emulators' own distance.
EMULATORS_MARGIN = 0.05
# Furnace renders the module from its first row as libgme plays the log from its first frame,
# so the two are aligned within a frame or two; a search as wide as the SoundFont's (whose
# player may start later) finds, on a song that repeats one figure, a match one figure away.
REACH = 6


def reaches(figures):
    return figures[0] >= ENV_FLOOR and figures[1] >= PC_FLOOR


def within(got, emulators):
    """Each figure at its floor, or no further below it than the emulators' own distance allows."""
    return all(g >= min(floor, e - EMULATORS_MARGIN) for g, e, floor in zip(got, emulators, (ENV_FLOOR, PC_FLOOR)))


def module_writes(m, furnace, gme_render, out, name, seconds, chip, heard):
    """(libgme playing the module's writes against the log, against Furnace's rendering)."""
    vgm = os.path.join(out, name + "-furnace.vgm")
    run_furnace(furnace, out, "-loops", "0", "-direct", "-vgmout", vgm, os.path.join(out, name + ".fur"))
    writes = m.features(m.play_log(gme_render, vgm, seconds, os.path.join(out, "writes.wav")))
    return m.compare(chip, writes, REACH), m.compare(heard, writes, REACH)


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
            run_furnace(furnace, out, "-loops", "0", "-output", wav, os.path.join(out, name + ".fur"))
            if not os.path.exists(wav):
                failed.append(f"{name}: Furnace wrote no WAVE")
                continue
            seconds = m.log_seconds(log)
            chip = m.features(m.play_log(gme_render, log, seconds, os.path.join(out, "chip.wav")))
            # The ceiling's two logs are timed apart (pakturn's GYM against the original): the
            # SoundFont's wide search, as a GYM may lie frames off its VGM.
            ceiling = m.ceiling_of(gme_render, chip, log, original, seconds, out)
            heard = m.features(m.read_wav(wav))
            got = m.compare(chip, heard, REACH)
            held = ceiling[0] >= ENV_FLOOR and ceiling[1] >= PC_FLOOR
            how = "yes" if held else "no"
            if held and not reaches(got):
                writes, emulators = module_writes(m, furnace, gme_render, out, name, seconds, chip, heard)
                if not reaches(emulators):
                    how = (f"on the module's writes ({writes[0]:.2f} / {writes[1]:.2f}; "
                           f"emulators {emulators[0]:.2f} / {emulators[1]:.2f})")
                    if not reaches(writes):
                        failed.append(f"{name}: libgme playing the module's writes {writes[0]:.2f} / {writes[1]:.2f} "
                                      f"(>= {ENV_FLOOR} / {PC_FLOOR})")
                    if not within(got, emulators):
                        failed.append(f"{name}: envelope {got[0]:.2f}, pitch classes {got[1]:.2f}, further from "
                                      f"libgme than the emulators on the same writes ({emulators[0]:.2f} / "
                                      f"{emulators[1]:.2f}, less {EMULATORS_MARGIN})")
                else:
                    failed.append(f"{name}: envelope {got[0]:.2f} (>= {ENV_FLOOR}), pitch classes {got[1]:.2f} "
                                  f"(>= {PC_FLOOR})")
            print(f"| {name} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | {got[0]:.2f} | {got[1]:.2f} | {how} |",
                  flush=True)
    return verdict(failed)


if __name__ == "__main__":
    sys.exit(main())
