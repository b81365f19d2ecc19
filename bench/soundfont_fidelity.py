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
import gzip
import os
import struct
import subprocess
import sys
import wave

import numpy as np

RATE = 44100
FRAME = RATE // 60
LAG = 3 * 60

gme = ctypes.CDLL("libgme.so.0")
gme.gme_open_file.restype = ctypes.c_char_p
gme.gme_start_track.restype = ctypes.c_char_p
gme.gme_play.restype = ctypes.c_char_p


def log_seconds(path):
    """The log's own length: past the end of a GYM, libgme plays leftover memory."""
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:4] == b"Vgm ":
        return struct.unpack_from("<I", data, 0x18)[0] / RATE
    at = 428 if data[:4] == b"GYMX" else 0
    frames = 0
    while at < len(data):
        c = data[at]
        frames += c == 0
        at += {0: 1, 1: 3, 2: 3, 3: 2}.get(c, 1)
    return frames / 60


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
    with wave.open(out) as w:
        x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)
        return x.reshape(-1, w.getnchannels()).mean(axis=1)


def features(x):
    n = len(x) // FRAME
    frames = x[: n * FRAME].reshape(n, FRAME)
    db = 10 * np.log10((frames ** 2).mean(axis=1) + 1e-2)
    win = 4096
    pad = np.concatenate([np.zeros(win // 2), x, np.zeros(win)])
    freqs = np.fft.rfftfreq(win, 1 / RATE)
    use = (freqs > 55) & (freqs < 4000)
    pcs = (np.round(12 * np.log2(freqs[use] / 440.0)).astype(int) + 9) % 12
    hann = np.hanning(win)
    chroma = np.zeros((n, 12))
    for i in range(n):
        seg = pad[i * FRAME: i * FRAME + win] * hann
        mag = np.abs(np.fft.rfft(seg))[use] ** 2
        chroma[i] = np.bincount(pcs, weights=mag, minlength=12)
    return db, chroma


def compare(a, b):
    (da, ca), (db_, cb) = a, b
    best = (-2.0, 0)
    for lag in range(-LAG, LAG + 1):
        x = da[max(0, lag):]
        y = db_[max(0, -lag):]
        m = min(len(x), len(y))
        if m < 60:
            continue
        x, y = x[:m], y[:m]
        if x.std() == 0 or y.std() == 0:
            continue
        r = float(np.corrcoef(x, y)[0, 1])
        if r > best[0]:
            best = (r, lag)
    r, lag = best
    x = ca[max(0, lag):]
    y = cb[max(0, -lag):]
    ex = da[max(0, lag):]
    ey = db_[max(0, -lag):]
    m = min(len(x), len(y))
    sound = (ex[:m] > ex.max() - 40) & (ey[:m] > ey.max() - 40)
    nx = np.linalg.norm(x[:m], axis=1)
    ny = np.linalg.norm(y[:m], axis=1)
    ok = sound & (nx > 0) & (ny > 0)
    cos = float(((x[:m] * y[:m]).sum(axis=1)[ok] / (nx[ok] * ny[ok])).mean()) if ok.any() else float("nan")
    return r, cos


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
