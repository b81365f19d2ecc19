#!/usr/bin/python3
"""How close fluidsynth playing voxlane's MIDI file and SoundFont comes to the chips.

For each log: libgme plays the log (stopped at the log's own end) and fluidsynth plays the
MIDI file with a SoundFont, both at 44100 Hz; both are cut into 1/60 s frames and compared
after the best alignment within +-3 s: the correlation of the dB loudness envelopes and the
mean cosine of the 12-bin pitch-class profiles over frames where both sound. The ceiling
compares libgme playing the converted GYM with libgme playing the original VGM the same way.

usage: soundfont_fidelity.py VOXLANE PAKTURN OUTDIR GM.sf2 LOG... (numpy, fluidsynth, libgme)
"""
import ctypes
import importlib.util
import os
import subprocess
import sys

import numpy as np

# The measures are the fidelity test's own, so that the figures here and there agree.
_source = importlib.util.spec_from_file_location(
    "fidelity_measures", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "soundfont_fidelity.py"))
_measures = importlib.util.module_from_spec(_source)
_source.loader.exec_module(_measures)
RATE, log_seconds, features, compare, read_wav = (
    _measures.RATE, _measures.log_seconds, _measures.features, _measures.compare, _measures.read_wav)

gme = ctypes.CDLL("libgme.so.0")
gme.gme_open_file.restype = ctypes.c_char_p
gme.gme_start_track.restype = ctypes.c_char_p
gme.gme_play.restype = ctypes.c_char_p


def play_log(path, seconds):
    emu = ctypes.c_void_p()
    err = gme.gme_open_file(path.encode(), ctypes.byref(emu), RATE)
    if err:
        raise RuntimeError(err.decode())
    gme.gme_ignore_silence(emu, 1)
    gme.gme_start_track(emu, 0)
    n = int(seconds * RATE)
    buf = (ctypes.c_short * (2 * n))()
    gme.gme_play(emu, 2 * n, buf)
    gme.gme_delete(emu)
    x = np.frombuffer(buf, dtype=np.int16).astype(np.float64).reshape(-1, 2)
    return x.mean(axis=1)


def play_midi(sf2, mid, out):
    subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-r", str(RATE), "-O", "s16", "-T", "wav",
                    "-F", out, sf2, mid], check=True, capture_output=True)
    return read_wav(out)


def main():
    voxlane, pakturn, outdir, gm = sys.argv[1:5]
    os.makedirs(outdir, exist_ok=True)
    print("| song | ceiling env | ceiling pc | GM env | GM pc | own env | own pc |")
    print("|---|---|---|---|---|---|---|")
    for log in sys.argv[5:]:
        name = os.path.splitext(os.path.basename(log))[0]
        original = log
        if not log.endswith(".gym"):
            subprocess.run([pakturn, "-q", "-o", outdir, log], check=True)
            log = os.path.join(outdir, name + ".gym")
        drums = ["--drums"] if "--drums" in os.environ.get("FIDELITY_OPTIONS", "") else []
        subprocess.run([voxlane, "-q", "-o", outdir, "--soundfont", *drums, log], check=True)
        mid = os.path.join(outdir, name + ".mid")
        sf2 = os.path.join(outdir, name + ".sf2")
        seconds = log_seconds(log)
        chip = features(play_log(log, seconds))
        ceiling = compare(chip, features(play_log(original, min(seconds, log_seconds(original))))) if original != log else (float("nan"),) * 2
        before = compare(chip, features(play_midi(gm, mid, os.path.join(outdir, name + "-gm.wav"))))
        after = compare(chip, features(play_midi(sf2, mid, os.path.join(outdir, name + "-own.wav"))))
        print(f"| {name} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | {before[0]:.2f} | {before[1]:.2f} | {after[0]:.2f} | {after[1]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
