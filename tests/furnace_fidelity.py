#!/usr/bin/python3
"""Furnace playing voxlane's module against libgme playing the log.

For each song: pakturn (for a VGM/VGZ), voxlane --furnace, Furnace renders the module once,
gme_render plays the GYM log; loudness envelope and pitch classes are compared as the
SoundFont fidelity test compares them (aligned within 6 frames), and held at env >= 0.8 and pc >= 0.9 where libgme's
own GYM-against-VGM ceiling reaches those figures. This runs the songs given, mix and channels;
or with --longest S every corpus song's mix, and the channels of those of at most S seconds
(bench/furnace_fidelity.py --channels measures every song's). The songs are measured side by
side, one process each. Skipped (77) without Furnace, numpy or the corpus, and in sanitized
builds (the figures do not change there, only the time).

Where Furnace's rendering falls short, the module's writes as Furnace plays them (its VGM
export, the DAC as single writes) are played by libgme: a song holds on those writes when
libgme playing them reaches the floors and Furnace comes within EMULATORS_MARGIN of how far
the two emulators lie apart on them.

Then channel by channel, held the same way: libgme with every voice muted but one (FM 6 with
the DAC, the PSG's tones and noise together) against Furnace's rendering of the module's
channels apart (-outmode perchan), on the channels whose own ceiling allows.

usage: furnace_fidelity.py VOXLANE PAKTURN GME_RENDER FURNACE CORPUS SANITIZED (--longest S | SONG...)
"""
import concurrent.futures
import ctypes
import importlib.util
import math
import multiprocessing
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_checks import corpus_missing, furnace as run_furnace, gym_log, table_head, verdict  # noqa: E402

ENV_FLOOR = 0.8
PC_FLOOR = 0.9
# Where Furnace's rendering falls below the floors, the module's own writes (Furnace's VGM
# export of it) are played by libgme too. What Furnace loses beyond what libgme loses on those
# very writes is the two emulators' and not the module's: the song then holds if libgme playing
# the module's writes reaches the floors against the log and Furnace's rendering comes within
# EMULATORS_MARGIN of how far the two emulators lie apart.
EMULATORS_MARGIN = 0.05
# Furnace renders the module from its first row as libgme plays the log from its first frame,
# so the two are aligned within a frame or two; a search as wide as the SoundFont's (whose
# player may start later) finds, on a song that repeats one figure, a match one figure away.
REACH = 6
# A channel's envelope is compared over this many dB below its loudest (compare_joint).
CHANNEL_RANGE = 60.0


def reaches(figures):
    return figures[0] >= ENV_FLOOR and figures[1] >= PC_FLOOR


def within(got, emulators):
    """Each figure at its floor, or no further below it than the emulators' own distance allows."""
    return all(g >= min(floor, e - EMULATORS_MARGIN) for g, e, floor in zip(got, emulators, (ENV_FLOOR, PC_FLOOR)))


def shortfall(what, got, writes, emulators):
    """Why a rendering below the floors does not hold, or None when it holds on the module's writes."""
    if not reaches(writes):
        return (f"{what}: envelope {got[0]:.2f}, pitch classes {got[1]:.2f} (>= {ENV_FLOOR} / {PC_FLOOR}); "
                f"libgme playing the module's writes {writes[0]:.2f} / {writes[1]:.2f}")
    if not within(got, emulators):
        return (f"{what}: envelope {got[0]:.2f}, pitch classes {got[1]:.2f}, further from libgme than the "
                f"emulators on the same writes ({emulators[0]:.2f} / {emulators[1]:.2f}, less {EMULATORS_MARGIN})")
    return None


def module_writes(m, furnace, gme_render, out, name, seconds, chip, heard):
    """(libgme playing the module's writes against the log, against Furnace's rendering)."""
    vgm = export_vgm(furnace, out, name)
    writes = m.features(m.play_log(gme_render, vgm, seconds, os.path.join(out, "writes.wav")))
    return m.compare(chip, writes, REACH), m.compare(heard, writes, REACH)


def export_vgm(furnace, out, name):
    """Furnace's VGM export of the module: the writes its playing makes, the DAC's samples as
    single writes (libgme plays no VGM streams)."""
    vgm = os.path.join(out, name + "-furnace.vgm")
    if os.path.exists(vgm):
        os.remove(vgm)
    run_furnace(furnace, out, "-loops", "0", "-direct", "-vgmout", vgm, os.path.join(out, name + ".fur"))
    return vgm


def compare_joint(m, a, b):
    """(envelope, pitch classes) at the one lag within REACH where both stand best against their
    floors. A channel's short notes may lie a frame off the mix's alignment, and aligning on
    the envelope alone can set note changes a frame or two apart for the pitch classes.
    Levels more than CHANNEL_RANGE dB below the channel's loudest are one silence on both sides:
    libgme's DAC idles at a residue of half a step (near -97 dBFS) where Furnace's is silent,
    and minutes of the two inaudible levels would decide the envelope's correlation."""
    import numpy as np
    floor = max(a[0].max(), b[0].max()) - CHANNEL_RANGE
    a, b = (np.maximum(a[0], floor), a[1]), (np.maximum(b[0], floor), b[1])
    best, best_score = (float("nan"),) * 2, -math.inf
    for lag in range(-REACH, REACH + 1):
        x, y = max(0, lag), max(0, -lag)
        got = m.compare((a[0][x:], a[1][x:]), (b[0][y:], b[1][y:]), 0)
        score = min(got[0] - ENV_FLOOR, got[1] - PC_FLOOR)
        if score > best_score:
            best, best_score = got, score
    return best


GME = None


def play_voices(m, path, seconds, voices):
    """libgme playing a log with only the given voices heard, mono (gme_render plays them all)."""
    import numpy as np
    global GME
    if GME is None:
        GME = ctypes.CDLL("libgme.so.0")
        GME.gme_open_file.restype = ctypes.c_char_p
        GME.gme_start_track.restype = ctypes.c_char_p
    emu = ctypes.c_void_p()
    if GME.gme_open_file(path.encode(), ctypes.byref(emu), m.RATE):
        raise RuntimeError(path + ": libgme cannot open it")
    GME.gme_ignore_silence(emu, 1)
    GME.gme_mute_voices(emu, 0xFF & ~sum(1 << v for v in voices))
    GME.gme_start_track(emu, 0)
    n = int(seconds * m.RATE)
    buf = (ctypes.c_short * (2 * n))()
    GME.gme_play(emu, 2 * n, buf)
    GME.gme_delete(emu)
    return np.frombuffer(buf, dtype=np.int16).astype(np.float64).reshape(-1, 2).mean(axis=1)


def guarded_ceiling(m, chip, original, seconds, voices):
    """libgme playing the original's voices against the log's, nan where libgme aborts on it."""
    queue = multiprocessing.Queue()

    def measure():
        played = play_voices(m, original, min(seconds, m.log_seconds(original)), voices)
        queue.put(m.compare(chip, m.features(played)))

    child = multiprocessing.Process(target=measure)
    child.start()
    child.join()
    return queue.get() if child.exitcode == 0 else (float("nan"),) * 2


def channel_figures(m, furnace, out, name, log, original, always=False):
    """(channel, ceiling, got, writes, emulators) for each channel that sounds on the chip:
    libgme playing the original's voices against the log's, Furnace's channel against the
    log's, then libgme playing the module's writes with the same voices muted against the log
    and against Furnace. Without always, a channel whose ceiling does not allow has only its
    ceiling, and one that reaches the floors no writes or emulators (None)."""
    import numpy as np
    stem = os.path.join(out, name + "-ch")
    for c in range(1, 14):
        if os.path.exists(f"{stem}_c{c:02d}.wav"):
            os.remove(f"{stem}_c{c:02d}.wav")
    run_furnace(furnace, out, "-loops", "0", "-outmode", "perchan", "-output", stem + ".wav",
                os.path.join(out, name + ".fur"))
    vgm = export_vgm(furnace, out, name)
    seconds = m.log_seconds(log)
    # libgme's voices: FM 1-6, the DAC, the PSG. With channel 3's operators apart the module has
    # 13 channels, and Furnace renders the operators' sound together on the first of them.
    operators = 3 if os.path.exists(f"{stem}_c13.wav") else 0
    fm = [[1], [2], [3]] + [[c + operators] for c in (4, 5, 6)]
    parts = [(f"FM {i + 1}", [i] + ([6] if i == 5 else []), fm[i]) for i in range(6)]
    parts.append(("PSG", [7], [c + operators for c in (7, 8, 9, 10)]))
    for label, voices, chans in parts:
        played = play_voices(m, log, seconds, voices)
        if np.sqrt((played ** 2).mean()) < 30:
            continue  # silent on the chip
        chip = m.features(played)
        ceiling = guarded_ceiling(m, chip, original, seconds, voices) if original != log else (float("nan"),) * 2
        if not always and not reaches(ceiling):
            yield label, ceiling, None, None, None
            continue
        heard = m.features(sum(m.read_wav(f"{stem}_c{c:02d}.wav") for c in chans))
        got = compare_joint(m, chip, heard)
        writes = emulators = None
        if always or not reaches(got):
            played_writes = m.features(play_voices(m, vgm, seconds, voices))
            writes, emulators = compare_joint(m, chip, played_writes), compare_joint(m, heard, played_writes)
        yield label, ceiling, got, writes, emulators


def channels(m, furnace, out, name, log, original, failed, lines):
    """Each channel that sounds, held as the mix is, where its own ceiling allows."""
    for label, ceiling, got, writes, emulators in channel_figures(m, furnace, out, name, log, original):
        what = f"{name} {label}"
        if got is None:
            lines.append(f"| {what} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | | | no |")
            continue
        how = "yes"
        if writes is not None:
            why = shortfall(what, got, writes, emulators)
            if why:
                failed.append(why)
            how = (f"on the module's writes ({writes[0]:.2f} / {writes[1]:.2f}; "
                   f"emulators {emulators[0]:.2f} / {emulators[1]:.2f})")
        lines.append(f"| {what} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | {got[0]:.2f} | {got[1]:.2f} | {how} |")


# What every song's measure shares, set before the songs' processes start (they inherit it).
SETUP = {}


def measure_song(song, with_channels):
    """(table lines, failures) of one song: its mix, and its channels when asked."""
    m, voxlane, pakturn, gme_render, furnace, corpus = (SETUP[k] for k in
                                                        ("m", "voxlane", "pakturn", "gme_render", "furnace", "corpus"))
    lines, failed = [], []
    with tempfile.TemporaryDirectory() as out:
        original = os.path.join(corpus, song)
        name = os.path.splitext(song)[0]
        log = gym_log(pakturn, corpus, song, out)
        subprocess.run([voxlane, "-q", "-o", out, "--furnace", log], check=True)
        wav = os.path.join(out, name + "-furnace.wav")
        run_furnace(furnace, out, "-loops", "0", "-output", wav, os.path.join(out, name + ".fur"))
        if not os.path.exists(wav):
            return lines, [f"{name}: Furnace wrote no WAVE"]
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
            how = (f"on the module's writes ({writes[0]:.2f} / {writes[1]:.2f}; "
                   f"emulators {emulators[0]:.2f} / {emulators[1]:.2f})")
            why = shortfall(name, got, writes, emulators)
            if why:
                failed.append(why)
        lines.append(f"| {name} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | {got[0]:.2f} | {got[1]:.2f} | {how} |")
        if with_channels:
            channels(m, furnace, out, name, log, original, failed, lines)
    return lines, failed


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
    with_channels = set(songs)
    if songs[:1] == ["--longest"] and os.path.isdir(corpus):
        longest = float(songs[1])
        songs = sorted(s for s in os.listdir(corpus) if s.lower().endswith((".vgm", ".vgz", ".gym")))
        with_channels = {s for s in songs if m.log_seconds(os.path.join(corpus, s)) <= longest}
    if corpus_missing(corpus, songs):
        return 77
    SETUP.update(m=m, voxlane=voxlane, pakturn=pakturn, gme_render=gme_render, furnace=furnace, corpus=corpus)
    failed = []
    table_head("song", "ceiling env", "ceiling pc", "env", "pc", "held")
    # The longest work first, so that the last to finish is a short one.
    cost = {s: m.log_seconds(os.path.join(corpus, s)) * (8 if s in with_channels else 1) for s in songs}
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = {s: pool.submit(measure_song, s, s in with_channels) for s in sorted(songs, key=lambda s: -cost[s])}
        for song in songs:
            lines, song_failed = results[song].result()
            for line in lines:
                print(line, flush=True)
            failed += song_failed
    return verdict(failed)


if __name__ == "__main__":
    sys.exit(main())
