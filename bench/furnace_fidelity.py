#!/usr/bin/python3
"""How close Furnace playing voxlane's module comes to libgme playing the log.

For each log (VGM/VGZ ones turned into GYM by pakturn first): voxlane --furnace writes the
module, Furnace renders it once (-loops 0), libgme plays the GYM log for the log's own length,
both at 44100 Hz, compared as the SoundFont fidelity test compares: after the best alignment
within +-3 s, the correlation of the dB loudness envelopes and the mean cosine of the 12-bin
pitch-class profiles where both sound. The ceiling compares libgme playing the GYM with libgme
playing the original VGM: what the conversion to GYM itself keeps.

usage: furnace_fidelity.py VOXLANE PAKTURN FURNACE OUTDIR LOG... (numpy, libgme)
"""
import importlib.util
import os
import subprocess
import sys
import time

_here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("soundfont_bench", os.path.join(_here, "soundfont_fidelity.py"))
_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_bench)
log_seconds, features, compare, read_wav, play_log = (
    _bench.log_seconds, _bench.features, _bench.compare, _bench.read_wav, _bench.play_log)


def render(furnace, module, out, home):
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([furnace, "-loglevel", "error", "-loops", "0", "-output", out, module], check=True,
                   capture_output=True, env={**os.environ, "HOME": home})
    if not os.path.exists(out):
        raise RuntimeError(module + ": Furnace wrote no WAVE")
    return read_wav(out)


def main():
    voxlane, pakturn, furnace, outdir = sys.argv[1:5]
    os.makedirs(outdir, exist_ok=True)
    print("| song | seconds | GYM bytes | module bytes | write s | ceiling env | ceiling pc | env | pc |")
    print("|---|---|---|---|---|---|---|---|---|")
    for log in sys.argv[5:]:
        name = os.path.splitext(os.path.basename(log))[0]
        original = log
        if not log.endswith(".gym"):
            subprocess.run([pakturn, "-q", "-o", outdir, log], check=True)
            log = os.path.join(outdir, name + ".gym")
        start = time.monotonic()
        subprocess.run([voxlane, "-q", "-o", outdir, "--furnace", log], check=True)
        took = time.monotonic() - start
        fur = os.path.join(outdir, name + ".fur")
        seconds = log_seconds(log)
        chip = features(play_log(log, seconds))
        ceiling = (compare(chip, features(play_log(original, min(seconds, log_seconds(original)))))
                   if original != log else (float("nan"),) * 2)
        got = compare(chip, features(render(furnace, fur, os.path.join(outdir, name + "-furnace.wav"), outdir)))
        print(f"| {name} | {seconds:.1f} | {os.path.getsize(log)} | {os.path.getsize(fur)} | {took:.2f} | "
              f"{ceiling[0]:.2f} | {ceiling[1]:.2f} | {got[0]:.2f} | {got[1]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
