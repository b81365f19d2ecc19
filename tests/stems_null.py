#!/usr/bin/python3
"""The stems added together against libgme playing the whole log: the null test.

Each song (a VGM/VGZ through pakturn, or a GYM as it is) is converted with voxlane --stems;
the stems' files are read with the wave module and summed, and libgme (loaded here through
ctypes, not through voxlane) plays the whole log once. The residual's level against the
mix's, in dB, must lie at or below the floor. Every stem must be 44100 Hz, 16-bit stereo,
as long as the log's frames, and named for a channel.

usage: stems_null.py VOXLANE PAKTURN CORPUS [--cut SECONDS] [--floor DB] SONG...
A SONG of "all" takes every log of the corpus. --cut keeps only the log's first SECONDS
(whole frames), to keep a test short. Prints one line per song. Exits 77 when numpy, libgme
or the corpus is missing.
"""
import ctypes
import ctypes.util
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import wave

try:
    import numpy as np
except ImportError:
    print("SKIP: numpy is needed")
    sys.exit(77)

RATE = 44100
PER_FRAME = RATE // 60
NAMES = ["fm1", "fm2", "fm3", "fm4", "fm5", "fm6", "dac", "psg1", "psg2", "psg3", "noise"]
HEADER = 428


def commands_of(data):
    """The GYM's command bytes, and the offset they start at."""
    if data[:4] == b"GYMX":
        if int.from_bytes(data[424:428], "little"):
            raise RuntimeError("packed GYM")
        return HEADER
    return 0


def frame_ends(data, at):
    """Offsets just past each frame end, read as voxlane reads commands."""
    ends = []
    while at < len(data):
        c = data[at]
        if c == 0:
            ends.append(at + 1)
        at += {0: 1, 1: 3, 2: 3, 3: 2}.get(c, 2)
    return ends


def cut(data, seconds):
    at = commands_of(data)
    ends = frame_ends(data, at)
    keep = int(seconds * 60)
    if keep >= len(ends):
        return data
    out = bytearray(data[: ends[keep - 1]])
    if out[:4] == b"GYMX":
        out[420:424] = bytes(4)  # a loop start past the cut would mean nothing
    return bytes(out)


def gme_mix(lib, data, frames):
    """libgme playing the log from its start, stereo, frames sample frames."""
    emu = ctypes.c_void_p()
    # libgme knows a GYM by its GYMX header only; a bare log gets an empty one.
    if data[:4] != b"GYMX":
        data = b"GYMX" + bytes(HEADER - 4) + data
    # Zeros after the log: libgme's GYM player reads a frame ahead, past the end.
    buf = ctypes.create_string_buffer(data + bytes(64), len(data) + 64)
    err = lib.gme_open_data(buf, ctypes.c_long(len(data) + 64), ctypes.byref(emu), RATE)
    if err:
        raise RuntimeError("libgme: " + err.decode())
    lib.gme_ignore_silence(emu, 1)
    err = lib.gme_start_track(emu, 0)
    if err:
        raise RuntimeError("libgme: " + err.decode())
    out = np.zeros(frames * 2, dtype=np.int16)
    chunk = 8192
    for at in range(0, len(out), chunk):
        n = min(chunk, len(out) - at)
        err = lib.gme_play(emu, n, out[at:].ctypes.data_as(ctypes.POINTER(ctypes.c_short)))
        if err:
            raise RuntimeError("libgme: " + err.decode())
    lib.gme_delete(emu)
    return out.astype(np.float64)


def read_stem(path):
    with wave.open(path) as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, RATE):
            raise RuntimeError(f"{path}: not 44100 Hz 16-bit stereo")
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float64)


def main():
    args = sys.argv[1:]
    if len(args) < 4:
        print(__doc__)
        return 2
    voxlane, pakturn, corpus = args[:3]
    rest = args[3:]
    seconds = None
    floor = -50.0
    songs = []
    while rest:
        a = rest.pop(0)
        if a == "--cut":
            seconds = float(rest.pop(0))
        elif a == "--floor":
            floor = float(rest.pop(0))
        else:
            songs.append(a)
    if not os.path.isdir(corpus):
        print("SKIP: no corpus at " + corpus)
        return 77
    if songs == ["all"]:
        songs = sorted(f for f in os.listdir(corpus) if f.endswith((".vgm", ".vgz", ".gym")))
    name = ctypes.util.find_library("gme") or "libgme.so.0"
    try:
        lib = ctypes.CDLL(name)
    except OSError:
        print("SKIP: libgme is not installed")
        return 77
    lib.gme_open_data.restype = ctypes.c_char_p
    lib.gme_start_track.restype = ctypes.c_char_p
    lib.gme_play.restype = ctypes.c_char_p
    lib.gme_open_data.argtypes = [ctypes.c_void_p, ctypes.c_long, ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]
    lib.gme_start_track.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.gme_play.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_short)]
    lib.gme_ignore_silence.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.gme_delete.argtypes = [ctypes.c_void_p]

    failures = 0
    work = tempfile.mkdtemp()
    try:
        for song in songs:
            stem = os.path.splitext(song)[0]
            gym = os.path.join(work, stem + ".gym")
            src = os.path.join(corpus, song)
            if song.endswith(".gym"):
                shutil.copy(src, gym)
            else:
                subprocess.run([pakturn, "-q", "-o", work, src], check=True)
            data = open(gym, "rb").read()
            if seconds:
                data = cut(data, seconds)
                open(gym, "wb").write(data)
            frames = len(frame_ends(data, commands_of(data))) * PER_FRAME
            out = os.path.join(work, stem)
            os.mkdir(out)
            subprocess.run([voxlane, "-q", "--stems", "-o", out, gym], check=True)
            files = sorted(f for f in os.listdir(out) if f.endswith(".wav"))
            problems = []
            total = np.zeros(frames * 2)
            for f in files:
                channel = f[len(stem) + 1 : -4]
                if channel not in NAMES:
                    problems.append(f"unexpected file {f}")
                    continue
                x = read_stem(os.path.join(out, f))
                if len(x) != frames * 2:
                    problems.append(f"{f} holds {len(x) // 2} frames, not {frames}")
                    continue
                if not x.any():
                    problems.append(f"{f} is silent")
                total += x
            mix = gme_mix(lib, data, frames)
            power = (mix ** 2).sum()
            residual = ((total - mix) ** 2).sum()
            level = 10 * np.log10(residual / power) if residual and power else float("-inf")
            if level > floor:
                problems.append(f"residual {level:.1f} dB above {floor:.0f} dB")
            channels = " ".join(f[len(stem) + 1 : -4] for f in files)
            null = f"{level:.1f} dB" if residual else "exact"
            print(f"{song}: {frames / RATE:.1f} s, null {null}, stems: {channels}"
                  + ("".join("; FAIL " + p for p in problems)))
            failures += bool(problems)
            shutil.rmtree(out)
    finally:
        shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
