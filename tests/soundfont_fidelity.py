#!/usr/bin/python3
"""The song's own SoundFont played by fluidsynth against libgme playing the log.

For each song libgme plays the log and fluidsynth plays voxlane's MIDI file with its own
SoundFont, both at 44100 Hz, cut into 1/60 s frames and compared after the best alignment
within +-3 s: the correlation of the dB loudness envelopes, and the mean cosine of the 12-bin
pitch-class profiles over the frames where both sound. How close two players of the same
music can come at all is measured on the same song: libgme playing the GYM that pakturn makes
of a VGM against libgme playing the VGM itself, the VGM played for one pass (its header's
total samples), not into its loop. Where that ceiling's pitch classes reach 0.9 the song is
held to pitch classes >= 0.85 and an envelope >= min(0.6, the ceiling's envelope - 0.1); a GYM
with no original to measure its ceiling against is reported, not held. A log that writes the
DAC is converted with --drums.

fluidsynth must load the file without a complaint about it or about a channel that plays
notes, and the file must hold a preset for every bank and program a playing channel selects.

usage: soundfont_fidelity.py VOXLANE PAKTURN GME_RENDER CORPUS SANITIZED [--longest S] [SONG...]
Without SONG, every log of CORPUS (with --longest, every one of at most S seconds). Exits 77 when fluidsynth, numpy, mido or the corpus is
missing, and in a sanitized build (the figures are the same there, only slower).
"""
import gzip
import multiprocessing
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_checks import corpus_missing, gym_log, table_head, verdict  # noqa: E402

try:
    import mido
    import numpy as np
except ImportError:
    print("SKIP: numpy and mido are needed")
    sys.exit(77)

RATE = 44100
FRAME = RATE // 60
LAG = 3 * 60
ENV_FLOOR = 0.6
PC_FLOOR = 0.85
CEILING_PC = 0.9  # where the ceiling's pitch classes reach this, the song is held
CEILING_MARGIN = 0.1
# Songs whose ceiling allows the floors but which do not reach them yet, held at their
# figures (env, pc) less SHORT_MARGIN so that they do not fall further until they are mended
# (what is known of each is in bench/RESULTS.md). None at present.
SHORT = {}
SHORT_MARGIN = 0.05


def log_bytes(path):
    data = open(path, "rb").read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def writes_dac(gym):
    """Whether a GYM log plays the DAC: enough writes to register 0x2A to be sound."""
    data = log_bytes(gym)
    at = 428 if data[:4] == b"GYMX" else 0
    count = 0
    while at < len(data):
        c = data[at]
        if c == 1 and at + 2 < len(data) and data[at + 1] == 0x2A:
            count += 1
        at += {0: 1, 1: 3, 2: 3, 3: 2}.get(c, 1)
    return count > 1000


def log_seconds(path):
    """The log's own length: libgme plays leftover memory past the end of a GYM."""
    data = log_bytes(path)
    if data[:4] == b"Vgm ":
        return struct.unpack_from("<I", data, 0x18)[0] / RATE
    at = 428 if data[:4] == b"GYMX" else 0
    if at and struct.unpack_from("<I", data, 424)[0]:
        raise RuntimeError(path + ": packed GYM")
    frames = 0
    while at < len(data):
        c = data[at]
        frames += c == 0
        at += {0: 1, 1: 3, 2: 3, 3: 2}.get(c, 1)
    return frames / 60


def read_wav(path):
    with wave.open(path) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)
        return x.reshape(-1, w.getnchannels()).mean(axis=1)


def play_log(gme_render, log, seconds, out):
    subprocess.run([gme_render, log, out, f"{seconds:.4f}"], check=True)
    return read_wav(out)


def features(x):
    n = len(x) // FRAME
    frames = x[: n * FRAME].reshape(n, FRAME)
    db = 10 * np.log10((frames ** 2).mean(axis=1) + 1e-2)
    win = 4096
    pad = np.concatenate([np.zeros(win // 2), x, np.zeros(win)])
    freqs = np.fft.rfftfreq(win, 1 / RATE)
    use = (freqs > 55) & (freqs < 4000)
    pcs = (np.round(12 * np.log2(freqs[use] / 440.0)).astype(int) + 9) % 12
    to_pc = np.zeros((use.sum(), 12))
    to_pc[np.arange(use.sum()), pcs] = 1.0
    hann = np.hanning(win)
    chroma = np.zeros((n, 12))
    for start in range(0, n, 512):
        idx = np.arange(start, min(n, start + 512))
        segs = np.stack([pad[i * FRAME: i * FRAME + win] for i in idx]) * hann
        mag = np.abs(np.fft.rfft(segs, axis=1))[:, use] ** 2
        chroma[idx] = mag @ to_pc
    return db, chroma


def compare(a, b, reach=LAG):
    """(envelope correlation, pitch-class cosine) at the best lag within reach frames."""
    (da, ca), (db_, cb) = a, b
    best = (-2.0, 0)
    # Most of the shorter rendering must overlap: on a song of a few seconds a lag that leaves
    # one second in common finds a better envelope match by chance (a bar later, say).
    least = max(60, int(0.8 * min(len(da), len(db_))))
    for lag in range(-reach, reach + 1):
        x = da[max(0, lag):]
        y = db_[max(0, -lag):]
        m = min(len(x), len(y))
        if m < least:
            continue
        x, y = x[:m], y[:m]
        if x.std() == 0 or y.std() == 0:
            continue
        r = float(np.corrcoef(x, y)[0, 1])
        if r > best[0]:
            best = (r, lag)
    r, lag = best
    x, y = ca[max(0, lag):], cb[max(0, -lag):]
    ex, ey = da[max(0, lag):], db_[max(0, -lag):]
    m = min(len(x), len(y))
    sound = (ex[:m] > ex.max() - 40) & (ey[:m] > ey.max() - 40)
    nx = np.linalg.norm(x[:m], axis=1)
    ny = np.linalg.norm(y[:m], axis=1)
    ok = sound & (nx > 0) & (ny > 0)
    cos = float(((x[:m] * y[:m]).sum(axis=1)[ok] / (nx[ok] * ny[ok])).mean()) if ok.any() else float("nan")
    return r, cos


def ceiling_of(gme_render, chip, log, original, seconds, out, reach=LAG):
    """libgme playing the GYM log against it playing the original: nan without an original
    (a GYM song) or when libgme aborts on the original, as it does on some VGMs."""
    if log == original:
        return float("nan"), float("nan")
    try:
        played = play_log(gme_render, original, min(seconds, log_seconds(original)), os.path.join(out, "original.wav"))
    except subprocess.CalledProcessError:
        return float("nan"), float("nan")
    return compare(chip, features(played), reach)


def presets(sf2):
    data = open(sf2, "rb").read()
    at = data.find(b"phdr")
    size = struct.unpack_from("<I", data, at + 4)[0]
    out = set()
    for p in range(at + 8, at + 8 + size - 38, 38):  # the terminal record is no preset
        program, bank = struct.unpack_from("<HH", data, p + 20)
        out.add((bank, program))
    return out


def played_programs(mid):
    """(bank, program) of every note a melodic channel plays, and the channels that play."""
    bank, program = [0] * 16, [0] * 16
    used, channels = set(), set()
    for msg in mido.merge_tracks(mido.MidiFile(mid).tracks):
        if msg.type == "control_change" and msg.control == 0:
            bank[msg.channel] = msg.value
        elif msg.type == "program_change":
            program[msg.channel] = msg.program
        elif msg.type == "note_on" and msg.velocity > 0:
            channels.add(msg.channel)
            if msg.channel != 9:
                used.add((bank[msg.channel], program[msg.channel]))
    return used, channels


def play_midi(sf2, mid, out, problems):
    r = subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-r", str(RATE), "-O", "s16", "-T", "wav",
                        "-F", out, sf2, mid], capture_output=True, text=True)
    if r.returncode != 0:
        problems.append(f"fluidsynth failed: {r.stderr.strip()}")
        return None
    used, channels = played_programs(mid)
    for line in (r.stdout + r.stderr).splitlines():
        low = line.lower()
        if "warning" not in low and "error" not in low:
            continue
        # Channels the song leaves silent have no preset at bank 0, program 0 in some files.
        silent = line.startswith("fluidsynth: warning: No preset found on channel ") and \
            int(line.split("channel ")[1].split()[0]) not in channels
        if not silent:
            problems.append("fluidsynth: " + line.strip())
    have = presets(sf2)
    for bank, program in sorted(used):
        if (bank, program) not in have and (bank == 0 or (0, program) not in have):
            problems.append(f"no preset for bank {bank} program {program}")
    return read_wav(out)


def measure(args):
    voxlane, pakturn, gme_render, corpus, song, out = args
    out = os.path.join(out, os.path.splitext(song)[0])
    os.makedirs(out)
    original = os.path.join(corpus, song)
    name = os.path.splitext(song)[0]
    log = gym_log(pakturn, corpus, song, out)
    drums = ["--drums"] if writes_dac(log) else []
    subprocess.run([voxlane, "-q", "-j1", "-o", out, "--soundfont", *drums, log], check=True)
    seconds = log_seconds(log)
    chip = features(play_log(gme_render, log, seconds, os.path.join(out, "chip.wav")))
    ceiling = ceiling_of(gme_render, chip, log, original, seconds, out)
    problems = []
    midi = play_midi(os.path.join(out, name + ".sf2"), os.path.join(out, name + ".mid"),
                     os.path.join(out, "font.wav"), problems)
    own = compare(chip, features(midi)) if midi is not None else (float("nan"), float("nan"))
    return name + (" --drums" if drums else ""), ceiling, own, problems


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    voxlane, pakturn, gme_render, corpus, sanitized = sys.argv[1:6]
    if sanitized.upper() in ("1", "ON", "TRUE"):
        print("SKIP: sanitized build")
        return 77
    if shutil.which("fluidsynth") is None:
        print("SKIP: fluidsynth is not installed")
        return 77
    songs = sys.argv[6:]
    longest = float("inf")
    if songs[:1] == ["--longest"]:
        longest = float(songs[1])
        songs = songs[2:]
    if not songs and os.path.isdir(corpus):
        songs = sorted(s for s in os.listdir(corpus) if s.lower().endswith((".vgm", ".vgz", ".gym"))
                       and log_seconds(os.path.join(corpus, s)) <= longest)
    if corpus_missing(corpus, songs):
        return 77
    failed = []
    table_head("song", "ceiling env", "ceiling pc", "own env", "own pc", "env floor", "held")
    with tempfile.TemporaryDirectory() as out:
        # The songs are apart from each other; each one's tools run on one core.
        with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
            results = pool.imap(measure, [(voxlane, pakturn, gme_render, corpus, s, out) for s in songs])
            for label, ceiling, own, problems in results:
                held = ceiling[1] >= CEILING_PC
                env_floor = min(ENV_FLOOR, ceiling[0] - CEILING_MARGIN) if held else float("nan")
                pc_floor = PC_FLOOR
                short = SHORT.get(label.split()[0])
                if held and short:
                    env_floor, pc_floor = short[0] - SHORT_MARGIN, short[1] - SHORT_MARGIN
                print(f"| {label} | {ceiling[0]:.2f} | {ceiling[1]:.2f} | {own[0]:.2f} | {own[1]:.2f} | "
                      f"{env_floor:.2f} | {'short, held as it is' if held and short else 'yes' if held else 'no'} |",
                      flush=True)
                for p in problems:
                    print("  " + p)
                    failed.append(f"{label}: {p}")
                if held and not (own[0] >= env_floor and own[1] >= pc_floor):
                    failed.append(f"{label}: envelope {own[0]:.2f} (>= {env_floor:.2f}), pitch classes {own[1]:.2f} "
                                  f"(>= {pc_floor:.2f})")
    return verdict(failed)


if __name__ == "__main__":
    sys.exit(main())
