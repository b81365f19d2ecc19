#!/usr/bin/python3
"""Channel by channel: how close fluidsynth playing voxlane's MIDI file with its own SoundFont
comes to the chips, for every log of a folder.

For each log (a VGM goes through pakturn first; a log that writes the DAC is converted with
--drums) voxlane writes FILE.mid and FILE.sf2 with --soundfont. libgme plays the GYM once whole
and once per voice with the others muted (FM 1-6, the DAC, the PSG's four channels together);
fluidsynth plays the MIDI file once whole and once per channel group with only that group's
notes (MIDI channels 1-6, 10, and 7-9 with 16; channel 10's keys whose kit sample is named
"noise N" go with the PSG). Both sides are cut into 1/60 s frames and
aligned once, on the whole mix (best lag within +-3 s); each channel then gives:

  chip dB, MIDI dB   the mean power over the song
  rel                (chip - MIDI) minus the song's median of that difference over its channels
                     that sound on both sides: how much louder (+) the chip plays the channel
                     than the MIDI file does, beside the others
  env                correlation of the two dB loudness envelopes

and the mix gives env and pc (the 12-bin pitch-class cosine), as bench/soundfont_fidelity.py
measures them, and the ceiling: libgme playing the GYM against it playing the original log,
whose rendering stops where one pass ends (the VGM header's total samples).

The chip's side depends on pakturn and libgme alone, and is nearly all the time (libgme plays
each log ten times): with --chip DIR its figures are kept in DIR and taken from there by a later
run that gives the same DIR, so a change to voxlane is measured again in a few minutes.

--seconds S measures each song's first S seconds only (both sides cut there), for a machine
too busy to play the whole corpus ten times.

usage: soundfont_channels.py [-j N] [--detail] [--chip DIR] [--seconds S] VOXLANE PAKTURN CORPUS_DIR OUTDIR
       soundfont_channels.py [--detail] --from OUTDIR/channels.json   (the tables again)
   (numpy, mido, fluidsynth, libgme). OUTDIR/channels.json keeps the figures for comparing runs.
"""
import concurrent.futures
import ctypes
import importlib.util
import json
import multiprocessing
import os
import struct
import subprocess
import sys

import mido
import numpy as np

_source = importlib.util.spec_from_file_location(
    "fidelity_measures", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "soundfont_fidelity.py"))
_measures = importlib.util.module_from_spec(_source)
_source.loader.exec_module(_measures)
RATE, FRAME, LAG = _measures.RATE, _measures.FRAME, _measures.LAG
log_seconds, features, compare, read_wav, writes_dac = (
    _measures.log_seconds, _measures.features, _measures.compare, _measures.read_wav, _measures.writes_dac)

# The MIDI channel (from 0) of the keys the MIDI file cannot name.
UNNAMED_CHANNEL = 14
# libgme's GYM voices, in its order, and the MIDI channels that play each.
CHANNELS = [("FM1", 0, [0]), ("FM2", 1, [1]), ("FM3", 2, [2, 10, 11, 12, 13]), ("FM4", 3, [3]), ("FM5", 4, [4]),
            ("FM6", 5, [5]), ("DAC", 6, [9]), ("PSG", 7, [6, 7, 8, 15])]
# The chip's side quieter than this (dB of mean power, 16-bit) does not sound. fluidsynth
# renders a song about 17 dB below libgme, so the MIDI side's line is moved by the song's own
# difference between the two (midi_line); a fixed line for both called a quiet song's channels
# silent that fluidsynth plays.
SILENT_DB = 20.0
# The level of a rendering that holds no sound at all.
NO_SOUND_DB = -19.0


def play_log(path, seconds, mute=None):
    gme = ctypes.CDLL("libgme.so.0")
    gme.gme_open_file.restype = ctypes.c_char_p
    gme.gme_start_track.restype = ctypes.c_char_p
    gme.gme_play.restype = ctypes.c_char_p
    emu = ctypes.c_void_p()
    err = gme.gme_open_file(path.encode(), ctypes.byref(emu), RATE)
    if err:
        raise RuntimeError(err.decode())
    gme.gme_ignore_silence(emu, 1)
    if mute is not None:
        gme.gme_mute_voices(emu, mute)
    gme.gme_start_track(emu, 0)
    n = int(seconds * RATE)
    buf = (ctypes.c_short * (2 * n))()
    gme.gme_play(emu, 2 * n, buf)
    gme.gme_delete(emu)
    return np.frombuffer(buf, dtype=np.int16).astype(np.float64).reshape(-1, 2).mean(axis=1)


REUSE = False  # --reuse: a rendering already in OUTDIR is read, not made again


def play_midi(sf2, mid, out):
    if REUSE and os.path.exists(out):
        return read_wav(out)
    subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-r", str(RATE), "-O", "s16", "-T", "wav",
                    "-F", out, sf2, mid], check=True, capture_output=True)
    return read_wav(out)


def noise_drum_keys(sf2):
    """The drum kit's keys that play the PSG noise (its samples named "noise N"): with --drums
    the noise plays on channel 10 beside the DAC's hits, and belongs with the PSG."""
    data = open(sf2, "rb").read()
    at = data.find(b"shdr")
    if at < 0:
        return set()
    size = struct.unpack("<I", data[at + 4:at + 8])[0]
    keys = set()
    for i in range(size // 46):
        name = data[at + 8 + 46 * i:at + 8 + 46 * i + 20].split(b"\0")[0].decode("latin-1")
        if name.startswith("noise ") and name[6:].isdigit():
            keys.add(int(name[6:]))
    return keys


def only_channels(mid, keep, out, noise_keys=frozenset()):
    """The MIDI file with the notes of every other channel left out; None when keep has none.
    Channel 10's notes at noise_keys count as the PSG's (channel 16's), not the DAC's."""
    f = mido.MidiFile(mid)
    any_note = False
    for track in f.tracks:
        carry = 0
        kept = mido.MidiTrack()
        for msg in track:
            channel = getattr(msg, "channel", None)
            if msg.type in ("note_on", "note_off") and channel == 9 and msg.note in noise_keys:
                channel = 15
            if msg.type in ("note_on", "note_off") and channel not in keep:
                carry += msg.time
                continue
            any_note |= msg.type == "note_on" and msg.velocity > 0
            kept.append(msg.copy(time=msg.time + carry))
            carry = 0
        track[:] = kept
    if not any_note:
        return None
    f.save(out)
    return out


def envelope(x):
    n = len(x) // FRAME
    frames = x[: n * FRAME].reshape(n, FRAME)
    return 10 * np.log10((frames ** 2).mean(axis=1) + 1e-2)


def level_db(x):
    return float(10 * np.log10((x ** 2).mean() + 1e-2)) if len(x) else -20.0


def aligned(a, b, lag):
    a, b = a[max(0, lag):], b[max(0, -lag):]
    m = min(len(a), len(b))
    return a[:m], b[:m]


def best_lag(da, db_):
    best = (-2.0, 0)
    for lag in range(-LAG, LAG + 1):
        x, y = aligned(da, db_, lag)
        if len(x) < 60 or x.std() == 0 or y.std() == 0:
            continue
        r = float(np.corrcoef(x, y)[0, 1])
        if r > best[0]:
            best = (r, lag)
    return best[1]


def keyed_fm_channels(gym):
    """The FM channels (0-5) the log ever keys on."""
    data = _measures.log_bytes(gym)
    at = 428 if data[:4] == b"GYMX" else 0
    keyed = set()
    while at < len(data):
        c = data[at]
        if c == 1 and at + 2 < len(data) and data[at + 1] == 0x28 and data[at + 2] & 0xF0:
            slot = data[at + 2] & 7
            if slot in (0, 1, 2, 4, 5, 6):
                keyed.add(slot if slot < 4 else slot - 1)
        at += {0: 1, 1: 3, 2: 3, 3: 2}.get(c, 1)
    return keyed


def guarded_ceiling(db, chroma, original, seconds):
    """libgme playing the original against its playing of the log, in a process of its own:
    libgme aborts on some originals (an assertion) that it plays as GYM logs; nan there."""
    receive, send = multiprocessing.Pipe(duplex=False)

    def run():
        send.send(compare((db, chroma), features(play_log(original, min(seconds, log_seconds(original))))))
        send.close()

    child = multiprocessing.Process(target=run)
    child.start()
    send.close()
    try:
        result = receive.recv()
    except EOFError:
        result = (float("nan"), float("nan"))
    child.join()
    return np.array(result)


def chip_side(log, original, seconds, drums, kept):
    """libgme's side of a song: the mix's features, the ceiling's figures, each voice's envelope.
    A voice the log never keys on is not played; the PSG is the mix less the other voices (the
    player adds its voices up exactly)."""
    if kept and os.path.exists(kept):
        with np.load(kept) as z:
            return {k: z[k] for k in z.files}
    chip = play_log(log, seconds)
    db, chroma = features(chip)
    side = {"db": db, "chroma": chroma, "ceiling": np.array([float("nan"), float("nan")])}
    if log != original:
        side["ceiling"] = guarded_ceiling(db, chroma, original, seconds)
    keyed = keyed_fm_channels(log)
    rest = chip.copy()
    for label, voice, _ in CHANNELS:
        if label == "DAC" and not drums:
            continue
        if label == "PSG":
            c = rest
        elif label.startswith("FM") and voice not in keyed:
            c = np.zeros(len(chip))
        else:
            c = play_log(log, seconds, mute=0xFF & ~(1 << voice))
            rest -= c[:len(rest)]
        side["env_" + label] = envelope(c)
        side["level_" + label] = np.array(level_db(c))
    if kept:
        np.savez(kept, **side)
    return side


def measure(args):
    voxlane, pakturn, corpus, outdir, chipdir, cut, song = args
    name = os.path.splitext(song)[0]
    work = os.path.join(outdir, name)
    os.makedirs(work, exist_ok=True)
    original = os.path.join(corpus, song)
    log = original
    if not song.endswith(".gym"):
        subprocess.run([pakturn, "-q", "-o", work, original], check=True)
        log = os.path.join(work, name + ".gym")
    drums = ["--drums"] if writes_dac(log) else []
    mid, sf2 = os.path.join(work, name + ".mid"), os.path.join(work, name + ".sf2")
    if not (REUSE and os.path.exists(sf2) and os.path.exists(os.path.join(work, "mix.wav"))):
        subprocess.run([voxlane, "-q", "-o", work, "--soundfont", *drums, log], check=True)
    seconds = min(log_seconds(log), cut)
    kept = os.path.join(chipdir, f"{name}-{cut:g}.npz") if chipdir else None
    side = chip_side(log, original, seconds, drums, kept)
    samples = int(seconds * RATE)
    midi = play_midi(sf2, mid, os.path.join(work, "mix.wav"))[:samples]
    fc, fm = (side["db"], side["chroma"]), features(midi)
    mix = compare(fc, fm)
    ceiling = tuple(float(v) for v in side["ceiling"])
    lag = best_lag(fc[0], fm[0])
    def env_of(label, m):
        if not len(m):
            return float("nan")
        x, y = aligned(side["env_" + label], envelope(m), lag)
        return float(np.corrcoef(x, y)[0, 1]) if len(x) > 60 and x.std() > 0 and y.std() > 0 else float("nan")

    played = {}
    noise_keys = noise_drum_keys(sf2)
    for label, voice, keep in CHANNELS:
        if label == "DAC" and not drums:
            continue
        path = os.path.join(work, label + ".mid")
        if not (REUSE and os.path.exists(path)):
            path = only_channels(mid, keep, path, noise_keys)
        played[label] = play_midi(sf2, path, os.path.join(work, label + ".wav"))[:samples] if path else np.zeros(0)
    # MIDI channel 15 plays, one FM channel at a time, keys the MIDI file cannot name: it is
    # counted with the FM channel whose envelope it follows best.
    path = os.path.join(work, "unnamed.mid")
    if not (REUSE and os.path.exists(path)):
        path = only_channels(mid, [UNNAMED_CHANNEL], path)
    if path:
        u = play_midi(sf2, path, os.path.join(work, "unnamed.wav"))[:samples]

        def joined(m):
            n = max(len(m), len(u))
            return np.pad(m, (0, n - len(m))) + np.pad(u, (0, n - len(u)))

        gains = {}
        for label in played:
            if label.startswith("FM") and ("env_" + label) in side:
                before, after = env_of(label, played[label]), env_of(label, joined(played[label]))
                gains[label] = (after if after == after else -2.0) - (before if before == before else -2.0)
        if gains:
            best = max(gains, key=gains.get)
            played[best] = joined(played[best])
    rows = []
    for label, m in played.items():
        cdb, mdb = float(side["level_" + label]), level_db(m)
        if cdb < SILENT_DB and mdb < NO_SOUND_DB:
            continue
        rows.append({"ch": label, "chip": cdb, "midi": mdb, "env": env_of(label, m)})
    return {"song": name + (" --drums" if drums else ""), "ceiling": ceiling, "mix": mix, "rows": rows}


def _measure_into(task, conn):
    conn.send(measure(task))
    conn.close()


def measure_apart(task):
    """measure() in a process of its own: libgme aborts on some logs (an assertion), which
    would otherwise take a pool worker down and leave the pool waiting for ever."""
    receive, send = multiprocessing.Pipe(duplex=False)
    child = multiprocessing.Process(target=_measure_into, args=(task, send))
    child.start()
    send.close()
    try:
        result = receive.recv()
    except EOFError:
        result = None
    child.join()
    if result is None:
        print(f"{task[-1]}: not measured (the measuring process ended with status {child.exitcode})",
              file=sys.stderr)
    return result


def midi_line(rows):
    """The MIDI side's silence line for one song: SILENT_DB less the median difference between
    the chip's and the MIDI file's level over the channels the chip plays and fluidsynth
    renders at all."""
    diffs = [r["chip"] - r["midi"] for r in rows if r["chip"] >= SILENT_DB and r["midi"] > NO_SOUND_DB]
    return SILENT_DB - (float(np.median(diffs)) if diffs else 0.0)


def relative_levels(res):
    """Each channel's rel, from the levels kept, against the song's median."""
    line = res["midi_line"] = midi_line(res["rows"])
    rows = [r for r in res["rows"] if r["chip"] >= SILENT_DB or r["midi"] >= line]
    both = [r["chip"] - r["midi"] for r in rows if r["chip"] >= SILENT_DB and r["midi"] >= line]
    median = float(np.median(both)) if both else 0.0
    for r in rows:
        r["rel"] = (r["chip"] - r["midi"] - median) if r["chip"] >= SILENT_DB and r["midi"] >= line else float("nan")
    res["rows"] = rows


def cell(res, label):
    for r in res["rows"]:
        if r["ch"] == label:
            if r["midi"] < res["midi_line"]:
                return "silent"
            if r["chip"] < SILENT_DB:
                return "chip silent"
            return f"{r['rel']:+.1f} / {r['env']:.2f}"
    return ""


def main():
    argv = sys.argv[1:]
    jobs, detail, chipdir, cut, kept = 1, False, None, float("inf"), None
    while argv and argv[0].startswith("-"):
        if argv[0] == "-j":
            jobs = int(argv[1])
            argv = argv[2:]
        elif argv[0] == "--seconds":
            cut = float(argv[1])
            argv = argv[2:]
        elif argv[0] == "--chip":
            chipdir = argv[1]
            os.makedirs(chipdir, exist_ok=True)
            argv = argv[2:]
        elif argv[0] == "--from":
            kept = argv[1]
            argv = argv[2:]
        elif argv[0] == "--reuse":
            global REUSE
            REUSE = True
            argv = argv[1:]
        elif argv[0] == "--detail":
            detail = True
            argv = argv[1:]
        else:
            print(__doc__)
            return 2
    if kept:
        with open(kept) as f:
            results = json.load(f)
    elif len(argv) == 4:
        voxlane, pakturn, corpus, outdir = argv
        songs = sorted(s for s in os.listdir(corpus) if s.lower().endswith((".vgm", ".vgz", ".gym")))
        tasks = [(voxlane, pakturn, corpus, outdir, chipdir, cut, s) for s in songs]
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = [r for r in pool.map(measure_apart, tasks) if r is not None]
        with open(os.path.join(outdir, "channels.json"), "w") as f:
            json.dump(results, f)
    else:
        print(__doc__)
        return 2
    for res in results:
        relative_levels(res)
    labels = [c[0] for c in CHANNELS]
    print("Per channel: rel dB / env (rel: chip minus MIDI level against the song's median; "
          "\"silent\": the chip plays it, the MIDI file with its SoundFont does not)\n")
    print("| song | ceiling env | ceiling pc | env | pc | floors | " + " | ".join(labels) + " | worst rel |")
    print("|---|---|---|---|---|---|" + "---|" * len(labels) + "---|")
    envs, pcs, worst = [], [], []
    for res in results:
        ce, cp = res["ceiling"]
        e, p = res["mix"]
        envs.append(e)
        pcs.append(p)
        rels = [abs(r["rel"]) for r in res["rows"] if r["rel"] == r["rel"]]
        w = max(rels) if rels else float("nan")
        worst.append(w)
        ceil = f"{ce:.2f} | {cp:.2f}" if ce == ce else "n/a | n/a"
        # The fidelity test's floors: held where the ceiling's pitch classes reach 0.9.
        floors = "n/a"
        if cp >= _measures.CEILING_PC:
            ok = e >= min(_measures.ENV_FLOOR, ce - _measures.CEILING_MARGIN) and p >= _measures.PC_FLOOR
            floors = "held" if ok else "**short**"
        print(f"| {res['song']} | {ceil} | {e:.2f} | {p:.2f} | {floors} | " +
              " | ".join(cell(res, l) for l in labels) + f" | {w:.1f} |", flush=True)
    print(f"\nmedian env {np.nanmedian(envs):.3f}, median pc {np.nanmedian(pcs):.3f}, "
          f"median worst rel {np.nanmedian(worst):.1f} dB, songs within 2 dB: "
          f"{sum(1 for w in worst if w <= 2.0)}/{len(worst)}")
    if detail:
        print("\n| song | channel | chip dB | MIDI dB | rel dB | env |\n|---|---|---|---|---|---|")
        for res in results:
            for r in res["rows"]:
                print(f"| {res['song']} | {r['ch']} | {r['chip']:.1f} | {r['midi']:.1f} | {r['rel']:+.1f} | {r['env']:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
