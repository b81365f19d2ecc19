#!/usr/bin/python3
"""How close Furnace playing voxlane's module comes to libgme playing the log.

For each log (VGM/VGZ ones turned into GYM by pakturn first): voxlane --furnace writes the
module, Furnace renders it once (-loops 0), libgme plays the GYM log for the log's own length,
both at 44100 Hz, compared as the SoundFont fidelity test compares but after the best alignment
within +-6 frames (both start at the song's first frame): the correlation of the dB loudness envelopes and the mean cosine of the 12-bin
pitch-class profiles where both sound. The ceiling compares libgme playing the GYM with libgme
playing the original VGM: what the conversion to GYM itself keeps. "export" is libgme playing
the module's own writes (Furnace's VGM export, -direct so that the DAC's samples are single
writes, which libgme plays) against it playing the log: what the module holds, heard through
one emulator. "emulators" is Furnace's rendering against libgme playing those same writes:
how far the two emulators of the chips lie apart on one input.

With --channels, channel by channel instead: libgme with every voice muted but one against
Furnace's rendering of each channel on its own (-outmode perchan): FM 1-5 alone, FM 6 with
libgme's PCM voice (the DAC plays there), the PSG's voice against Furnace's four PSG channels
summed, and channel 3 against its operator channels where the module has them (Furnace renders
them together on the first); then, as above, libgme playing the module's writes with the same
voices muted, against the log ("writes") and against Furnace's channel ("emulators"). Each
channel is aligned at the one lag within 6 frames where both figures stand best: the
fidelity test's own channel measures (tests/furnace_fidelity.py), every figure taken.
Channels silent in libgme's playing are left out.

With --tempo auto or --tempo BPM, the module on the beat grid (--tempo auto, --bpm BPM) against
the module of one row per frame: both rendered and compared with libgme's playing and with
each other, and both exported as VGM by Furnace to count the FM key-ons the grid keeps and
those that land on a tick where the one-row-per-frame module has them. A song whose beat is
not found (same module) shows "no beat".

usage: furnace_fidelity.py [--channels | --tempo auto|BPM] VOXLANE PAKTURN FURNACE OUTDIR LOG...
       (numpy, libgme)
"""
import importlib.util
import os
import subprocess
import sys
import time

_here = os.path.dirname(os.path.abspath(__file__))
_source = importlib.util.spec_from_file_location("soundfont_bench", os.path.join(_here, "soundfont_fidelity.py"))
_bench = importlib.util.module_from_spec(_source)
_source.loader.exec_module(_bench)
log_seconds, features, compare, read_wav, play_log = (
    _bench.log_seconds, _bench.features, _bench.compare, _bench.read_wav, _bench.play_log)


def _load(name, path):
    source = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module
# Furnace renders a module from its first row as libgme plays a log from its first frame: the
# two are aligned within a frame or two, and a wider search finds, on a song that repeats one
# figure, a match one figure away (as the fidelity test, tests/furnace_fidelity.py).
REACH = 6


def guarded(measure):
    """measure() run in a child process: nan when libgme aborts on the original (it asserts on
    some VGMs), which would otherwise end the run."""
    import multiprocessing
    queue = multiprocessing.Queue()
    child = multiprocessing.Process(target=lambda: queue.put(measure()))
    child.start()
    child.join()
    return queue.get() if child.exitcode == 0 else (float("nan"),) * 2


def ceiling_of(chip, original, seconds):
    """libgme playing the GYM against it playing the original, aligned as the SoundFont's
    measures are (within 3 s): the two logs are timed apart, and a GYM may lie frames off its
    VGM (opeth_when_homebrew's ceiling reads 0.33 / 0.69 within 6 frames, 0.81 / 0.90 within 3 s)."""
    return guarded(lambda: compare(chip, features(play_log(original, min(seconds, log_seconds(original))))))


def export_vgm(furnace, module, out, home):
    """Furnace's own VGM export of the module: the chip writes its playing makes, the DAC's
    samples as single writes (libgme plays no VGM streams)."""
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([furnace, "-loglevel", "error", "-loops", "0", "-direct", "-vgmout", out, module], check=True,
                   capture_output=True, env={**os.environ, "HOME": home})
    if not os.path.exists(out):
        raise RuntimeError(module + ": Furnace wrote no VGM")
    return out


def render(furnace, module, out, home):
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([furnace, "-loglevel", "error", "-loops", "0", "-output", out, module], check=True,
                   capture_output=True, env={**os.environ, "HOME": home})
    if not os.path.exists(out):
        raise RuntimeError(module + ": Furnace wrote no WAVE")
    return read_wav(out)


def tempo_rows(grid, voxlane, pakturn, furnace, outdir, logs):
    _rows_source = importlib.util.spec_from_file_location(
        "furnace_tempo_rows", os.path.join(_here, "..", "tests", "furnace_tempo_rows.py"))
    rows = importlib.util.module_from_spec(_rows_source)
    _rows_source.loader.exec_module(rows)
    grid_args = ["--tempo", "auto"] if grid == "auto" else ["--bpm", grid]
    frame_dir, grid_dir = os.path.join(outdir, "frames"), os.path.join(outdir, "grid")
    os.makedirs(frame_dir, exist_ok=True)
    os.makedirs(grid_dir, exist_ok=True)
    print("| song | speed | virtual tempo | module bytes | env | pc | env frames | pc frames | "
          "env vs frames | pc vs frames | key-ons | kept | on their tick |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for log in logs:
        name = os.path.splitext(os.path.basename(log))[0]
        if not log.endswith(".gym"):
            subprocess.run([pakturn, "-q", "-o", outdir, log], check=True)
            log = os.path.join(outdir, name + ".gym")
        subprocess.run([voxlane, "-q", "-o", frame_dir, "--furnace", log], check=True)
        subprocess.run([voxlane, "-q", "-o", grid_dir, "--furnace", *grid_args, log], check=True)
        frame_fur, grid_fur = os.path.join(frame_dir, name + ".fur"), os.path.join(grid_dir, name + ".fur")
        if open(frame_fur, "rb").read() == open(grid_fur, "rb").read():
            print(f"| {name} | no beat | | | | | | | | | | | |", flush=True)
            continue
        text = grid_fur + ".txt"
        rows.furnace(furnace, outdir, "-txtout", text, grid_fur)
        info = open(text, encoding="utf-8", errors="replace").read()
        speed = info.split("- speeds: ")[1].split("\n")[0]
        tempo = info.split("- virtual tempo: ")[1].split("\n")[0]
        chip = features(play_log(log, log_seconds(log)))
        frames_heard = features(render(furnace, frame_fur, os.path.join(outdir, name + "-frames.wav"), outdir))
        grid_heard = features(render(furnace, grid_fur, os.path.join(outdir, name + "-grid.wav"), outdir))
        got, got_frames, between = (compare(chip, grid_heard, REACH), compare(chip, frames_heard, REACH),
                                     compare(frames_heard, grid_heard, REACH))
        total, kept, exact = rows.key_on_match(furnace, outdir, frame_fur, grid_fur)
        print(f"| {name} | {speed} | {tempo} | {os.path.getsize(grid_fur)} | {got[0]:.2f} | {got[1]:.2f} | "
              f"{got_frames[0]:.2f} | {got_frames[1]:.2f} | {between[0]:.2f} | {between[1]:.2f} | "
              f"{total} | {kept} | {exact} |", flush=True)


def main():
    if sys.argv[1] == "--tempo":
        tempo_rows(sys.argv[2], *sys.argv[3:7], sys.argv[7:])
        return
    if sys.argv[1] == "--channels":
        # The fidelity test's own channel measures, every figure taken.
        tests = os.path.join(_here, "..", "tests")
        sys.path.insert(0, tests)
        held = _load("furnace_fidelity_test", os.path.join(tests, "furnace_fidelity.py"))
        measures = _load("fidelity_measures", os.path.join(tests, "soundfont_fidelity.py"))
        voxlane, pakturn, furnace, outdir = sys.argv[2:6]
        os.makedirs(outdir, exist_ok=True)
        print("| song | channel | ceiling env | ceiling pc | env | pc | writes env | writes pc | emulators env | "
              "emulators pc |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for log in sys.argv[6:]:
            name = os.path.splitext(os.path.basename(log))[0]
            original = log
            if not log.endswith(".gym"):
                subprocess.run([pakturn, "-q", "-o", outdir, log], check=True)
                log = os.path.join(outdir, name + ".gym")
            subprocess.run([voxlane, "-q", "-o", outdir, "--furnace", log], check=True)
            for label, *figures in held.channel_figures(measures, furnace, outdir, name, log, original, always=True):
                print(f"| {name} | {label} | " + " | ".join(f"{x:.2f}" for pair in figures for x in pair) + " |",
                      flush=True)
        return
    voxlane, pakturn, furnace, outdir = sys.argv[1:5]
    os.makedirs(outdir, exist_ok=True)
    print("| song | seconds | GYM bytes | module bytes | write s | ceiling env | ceiling pc | env | pc | "
          "export env | export pc | emulators env | emulators pc |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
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
        ceiling = ceiling_of(chip, original, seconds) if original != log else (float("nan"),) * 2
        heard = features(render(furnace, fur, os.path.join(outdir, name + "-furnace.wav"), outdir))
        got = compare(chip, heard, REACH)
        # The module's writes as Furnace plays them, played by libgme: against the log, what the
        # module holds; against Furnace's rendering, how far two emulators of the chips lie apart
        # on the very same writes.
        writes = features(play_log(export_vgm(furnace, fur, os.path.join(outdir, name + "-furnace.vgm"), outdir), seconds))
        export, emulators = compare(chip, writes, REACH), compare(heard, writes, REACH)
        print(f"| {name} | {seconds:.1f} | {os.path.getsize(log)} | {os.path.getsize(fur)} | {took:.2f} | "
              f"{ceiling[0]:.2f} | {ceiling[1]:.2f} | {got[0]:.2f} | {got[1]:.2f} | {export[0]:.2f} | {export[1]:.2f} | "
              f"{emulators[0]:.2f} | {emulators[1]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
