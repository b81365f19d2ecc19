#!/usr/bin/python3
"""Writes examples/demo.gym: four bars composed for the YM2612 and SN76489.

FM channel 1 plays the melody, FM channel 2 the bass, the three PSG tone channels hold
chords, and the DAC plays a synthesised kick and snare. The log is deterministic, so the
committed file can always be made again byte for byte:

    /usr/bin/python3 examples/make_demo.py examples/demo.gym
"""
import math
import struct
import sys

YM_CLOCK = 7670453.0
PSG_CLOCK = 3579545.0
FRAMES_PER_BEAT = 30  # 120 beats per minute at 60 frames per second
DAC_BYTES_PER_FRAME = 133  # about 8 kHz

# Notes as MIDI numbers, one entry per eighth note (None = rest); bars of 8 eighths.
MELODY = [76, 79, 81, 79, 76, None, 74, 76,
          72, 74, 76, None, 79, 76, 74, None,
          76, 79, 81, 84, 83, 81, 79, 76,
          74, 76, 72, None, 72, None, None, None]
BASS = [45, None, 45, 52, 43, None, 43, 50,
        41, None, 41, 48, 43, None, 43, 50,
        45, None, 45, 52, 43, None, 43, 50,
        41, None, 43, None, 45, None, None, None]
CHORDS = [(57, 60, 64), (55, 59, 62), (53, 57, 60), (55, 59, 62)]  # Am G F G, one per bar
DRUMS = "K.S.K.S.K.S.K.S.K.S.K.S.K.S.KKS."  # per eighth: Kick, Snare, rest


class Log:
    def __init__(self):
        self.data = bytearray()

    def ym(self, port, reg, value):
        self.data += bytes([1 + port, reg, value & 0xFF])

    def psg(self, value):
        self.data += bytes([3, value & 0xFF])

    def frame(self):
        self.data.append(0)


def fm_pitch(note):
    freq = 440.0 * 2 ** ((note - 69) / 12)
    for block in range(8):
        fnum = round(freq * 144 * 2**20 / YM_CLOCK / 2 ** (block - 1))
        if fnum < 0x800:
            return block, fnum
    raise ValueError(note)


def fm_voice(log, ch, algorithm, feedback, ops):
    """ops: four (mul, tl, ar, d1r, d2r, sl, rr) in slot order 1, 3, 2, 4."""
    for slot, (mul, tl, ar, d1r, d2r, sl, rr) in enumerate(ops):
        r = slot * 4 + ch
        log.ym(0, 0x30 + r, mul)
        log.ym(0, 0x40 + r, tl)
        log.ym(0, 0x50 + r, ar)
        log.ym(0, 0x60 + r, d1r)
        log.ym(0, 0x70 + r, d2r)
        log.ym(0, 0x80 + r, (sl << 4) | rr)
    log.ym(0, 0xB0 + ch, (feedback << 3) | algorithm)
    log.ym(0, 0xB4 + ch, 0xC0)


def fm_note(log, ch, note):
    log.ym(0, 0x28, ch)  # key off first so the note is struck again
    if note is None:
        return
    block, fnum = fm_pitch(note)
    log.ym(0, 0xA4 + ch, (block << 3) | (fnum >> 8))
    log.ym(0, 0xA0 + ch, fnum & 0xFF)
    log.ym(0, 0x28, 0xF0 | ch)


def psg_tone(log, ch, note, attenuation):
    n = round(PSG_CLOCK / (32 * 440.0 * 2 ** ((note - 69) / 12)))
    log.psg(0x80 | (ch << 5) | (n & 0x0F))
    log.psg((n >> 4) & 0x3F)
    log.psg(0x90 | (ch << 5) | attenuation)


def drum_samples(kind):
    """8-bit unsigned DAC bytes of one hit, synthesised from a fixed formula."""
    out = []
    seed = 12345
    length = DAC_BYTES_PER_FRAME * (8 if kind == "K" else 6)
    for i in range(length):
        t = i / (DAC_BYTES_PER_FRAME * 60)
        env = math.exp(-t * (18 if kind == "K" else 30))
        if kind == "K":
            value = math.sin(2 * math.pi * (55 + 90 * math.exp(-t * 40)) * t) * env
        else:
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) / 32768.0 * 2 - 1
            value = (0.7 * noise + 0.3 * math.sin(2 * math.pi * 190 * t)) * env
        out.append(max(0, min(255, 128 + round(value * 110))))
    return out


def compose():
    log = Log()
    # Melody: algorithm 4, two carriers with a bright modulator each.
    fm_voice(log, 0, 4, 5, [(1, 28, 31, 8, 2, 3, 6), (2, 0, 31, 6, 2, 2, 7),
                            (3, 34, 31, 9, 2, 3, 6), (1, 4, 31, 5, 2, 2, 7)])
    # Bass: algorithm 0, a single carrier under a stack of modulators.
    fm_voice(log, 1, 0, 6, [(0, 30, 31, 12, 0, 4, 8), (1, 40, 31, 10, 0, 4, 8),
                            (1, 36, 31, 12, 0, 4, 8), (0, 2, 31, 7, 3, 3, 9)])
    log.ym(0, 0x2B, 0x80)  # DAC on, replacing FM channel 6
    log.ym(1, 0xB6, 0xC0)

    pending_dac = []
    eighth_frames = FRAMES_PER_BEAT // 2
    for step in range(len(MELODY)):
        if step % 8 == 0:
            for ch, note in enumerate(CHORDS[step // 8]):
                psg_tone(log, ch, note + 12, 4)
        fm_note(log, 0, MELODY[step])
        fm_note(log, 1, BASS[step])
        if DRUMS[step] != ".":
            pending_dac = drum_samples(DRUMS[step])
        for f in range(eighth_frames):
            if step % 8 == 0 and f == 10:
                for ch in range(3):
                    log.psg(0x90 | (ch << 5) | 7)  # chords fade a little after the downbeat
            chunk, pending_dac = pending_dac[:DAC_BYTES_PER_FRAME], pending_dac[DAC_BYTES_PER_FRAME:]
            for b in chunk or [128] * DAC_BYTES_PER_FRAME:
                log.ym(0, 0x2A, b)
            log.frame()
    for ch in range(3):
        log.psg(0x9F | (ch << 5))
    log.ym(0, 0x28, 0x00)
    log.ym(0, 0x28, 0x01)
    for _ in range(30):
        log.frame()
    return log.data


def gymx_header(title):
    header = bytearray(428)
    header[0:4] = b"GYMX"
    name = title.encode("ascii")[:32]
    header[4:4 + len(name)] = name
    struct.pack_into("<II", header, 420, 0, 0)  # no loop, stored (not packed)
    return header


def main(path):
    with open(path, "wb") as f:
        f.write(gymx_header("voxlane demo") + compose())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "demo.gym"))
