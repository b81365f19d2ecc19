#!/usr/bin/python3
"""The notes of voxlane's Furnace module against the notes of its MIDI file, channel by channel.

For each log (VGM/VGZ ones turned into GYM by pakturn first): voxlane --furnace writes the MIDI
file and the module in one run, Furnace reads the module back (-txtout), and the note starts of
FM 1-6 and PSG tones 1-3 are compared with the note-ons of MIDI channels 1-9: how many, and the
key of each, in order. FM 6 is compared on its FM notes only: the module's notes of the DAC's
sample instruments are left out, and so are the MIDI file's notes of channel 6 at frames where
the log has the DAC on (register 0x2B), which the chip does not sound and the module does not
play. Furnace's text names no note below C-0 ("???"): such a note matches a MIDI key below 12.
The noise channel is left out: its MIDI notes name the noise register, not a pitch.
An FM key that the chip sounds at a pitch no MIDI key names (a voice of high multipliers that
plays a cymbal, say) has no MIDI note and is a note of the module's own: a module note on a
frame where the MIDI channel has no note sounding and strikes none is counted apart, and holds
only where the log has that channel's key on. Furnace's
SN76489 sounds a note two octaves above its name (its A-4 near 1.76 kHz), so the module names
each PSG note two octaves below the MIDI file's key for the same pitch (PSG_NAMED_BELOW).

A module whose YM2612 is Furnace's extended chip (the log turned channel 3's special mode on)
has four channels for channel 3, one an operator, which follow the chip and not the MIDI file:
the MIDI file plays channel 3 at the frequency of its own register whenever any operator is
keyed, while the chip sounds each operator at its own frequency from its own key bit. There
FM 3 is left out of the comparison with the MIDI file, and each operator's channel is compared
with the log read here: its key-ons, each at the key nearest the operator's frequency.

The pitch the module plays is checked apart, since a note's name cannot show it: Furnace's VGM
export of the module gives the PSG periods it plays, frame by frame, against the log's where
both sound a tone (PSG_PITCH_SLACK).

With --all, every log of the corpus folder; otherwise the songs named after it.

usage: furnace_notes.py VOXLANE PAKTURN FURNACE CORPUS [--all | SONG...]
Exit 77 (skip) without Furnace or the corpus.
"""
import math
import os
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_checks import furnace as run_furnace, vgm_commands  # noqa: E402

CHANNELS = ["FM 1", "FM 2", "FM 3", "FM 4", "FM 5", "FM 6", "PSG 1", "PSG 2", "PSG 3"]
# The module's column of each of CHANNELS, on the plain chip and on the extended one (whose FM 3
# is four operator channels, columns 2-5: None, compared apart).
COLUMNS = [0, 1, 2, 3, 4, 5, 6, 7, 8]
EXTENDED_COLUMNS = [0, 1, None, 6, 7, 8, 9, 10, 11]
OPERATOR_COLUMNS = [2, 3, 4, 5]
YM_CLOCK = 7670453.0
PSG_NAMED_BELOW = 24
# The share of the frames where the log and the module both sound a PSG tone that may lie half a
# semitone or more apart: the frame a note slide takes to arrive, and the highest tones (a period
# under 30, where the period's every step is a semitone or more; 1.9 % of one corpus song's frames).
PSG_PITCH_SLACK = 0.03
# Channel 3's frequency registers (low byte, high byte) of operators 1-4 in the special mode;
# operator 4 keeps the channel's, which all four share outside it.
OPERATOR_FREQUENCY = [(0xA9, 0xAD), (0xAA, 0xAE), (0xA8, 0xAC), (0xA2, 0xA6)]
KEY_CHANNEL = [0, 1, 2, None, 3, 4, 5, None]  # register 0x28's channel codes
NOTE_NAMES = {"C-": 0, "C#": 1, "D-": 2, "D#": 3, "E-": 4, "F-": 5, "F#": 6, "G-": 7, "G#": 8, "A-": 9,
              "A#": 10, "B-": 11}


def log_commands(path):
    """The GYM log's commands in order, its header and packing undone: None at each frame's
    end, (port, register, value) for a YM2612 write, ("PSG", value) for a PSG write; a cut-off
    last write is left out."""
    data = open(path, "rb").read()
    if data[:4] == b"GYMX" and len(data) >= 428:
        packed = int.from_bytes(data[424:428], "little")
        data = zlib.decompress(data[428:]) if packed else data[428:]
    pos = 0
    while pos < len(data):
        command = data[pos]
        pos += 1
        if command == 0:
            yield None
        elif command in (1, 2):
            if pos + 2 > len(data):
                return
            yield command - 1, data[pos], data[pos + 1]
            pos += 2
        elif command == 3:
            if pos + 1 > len(data):
                return
            yield "PSG", data[pos]
            pos += 1


def log_events(path):
    """log_commands without the PSG's writes."""
    return (e for e in log_commands(path) if e is None or e[0] != "PSG")


def vgm_psg_writes(path):
    """(frame, value) of each PSG write of a VGM, its time counted in 60 Hz frames."""
    return ((samples * 60 // 44100, args[0]) for samples, c, args in vgm_commands(path) if c == 0x50)


def psg_tones(writes):
    """Each frame's sounding tone periods (None where silent) of PSG tones 1-3, after the
    frame's writes, from (frame, value) writes in order."""
    period, attenuation, latched, frames = [0] * 3, [15] * 3, 0, []
    for frame, value in writes:
        while len(frames) < frame:
            frames.append([p if a < 15 and p else None for p, a in zip(period, attenuation)])
        if value & 0x80:
            latched = (value >> 4) & 7
        channel = latched >> 1
        if channel == 3:
            continue
        if latched & 1:
            attenuation[channel] = value & 15
        elif value & 0x80:
            period[channel] = (period[channel] & 0x3F0) | (value & 15)
        else:
            period[channel] = (period[channel] & 15) | ((value & 0x3F) << 4)
    frames.append([p if a < 15 and p else None for p, a in zip(period, attenuation)])
    return frames


def psg_pitch_differences(log, vgm):
    """(frames, off): the frames where the log and Furnace's writes both sound a PSG tone, and
    those of them where the two periods lie half a semitone or more apart."""
    frame, writes = 0, []
    for event in log_commands(log):
        if event is None:
            frame += 1
        elif event[0] == "PSG":
            writes.append((frame, event[1]))
    chip, module = psg_tones(writes), psg_tones(vgm_psg_writes(vgm))
    both = [(a, b) for x, y in zip(chip, module) for a, b in zip(x, y) if a and b]
    return len(both), sum(abs(12 * math.log2(a / b)) >= 0.5 for a, b in both)


def operator_notes(path):
    """The keys the log strikes on each operator of channel 3, in order, and whether it ever
    turns the special mode on. A key-on counts at the end of the frame that keeps it on."""
    regs, special, ever = bytearray(256), False, False
    key_on, struck, notes = [False] * 4, [False] * 4, [[] for _ in range(4)]
    for event in log_events(path):
        if event is None:
            for op in range(4):
                if struck[op] and key_on[op]:
                    low, high = OPERATOR_FREQUENCY[op if special else 3]
                    fnum, block = ((regs[high] & 7) << 8) | regs[low], (regs[high] >> 3) & 7
                    if fnum:
                        hz = fnum * YM_CLOCK / 144.0 * 2.0 ** (block - 1) / 1048576.0
                        notes[op].append(round(69 + 12 * math.log2(hz / 440.0)))
                struck[op] = False
            continue
        port, reg, value = event
        if port == 1:
            continue
        regs[reg] = value
        if reg == 0x27:
            special = (value >> 6) in (1, 2)
            ever = ever or special
        elif reg == 0x28 and value & 7 == 2:
            for op in range(4):
                on = bool(value & (0x10 << op))
                struck[op] = struck[op] or (on and not key_on[op])
                key_on[op] = on
    return notes, ever


def dac_frames(path):
    """The frames (from 0) at whose end the log has the DAC on."""
    on, frame, frames = False, 0, set()
    for event in log_events(path):
        if event is None:
            if on:
                frames.add(frame)
            frame += 1
        elif event[0] == 0 and event[1] == 0x2B:
            on = bool(event[2] & 0x80)
    return frames


def keyed_frames(path):
    """The frames (from 0) at whose end the log holds each FM channel's key on, one set a channel."""
    on, frame, frames = [False] * 6, 0, [set() for _ in range(6)]
    for event in log_events(path):
        if event is None:
            for c in range(6):
                if on[c]:
                    frames[c].add(frame)
            frame += 1
        elif event[0] == 0 and event[1] == 0x28 and KEY_CHANNEL[event[2] & 7] is not None:
            on[KEY_CHANNEL[event[2] & 7]] = bool(event[2] & 0xF0)
    return frames


def frame_of_tick(tick):
    """The frame (from 0, as the module's rows count) whose events a tick of the default clock
    holds: frame n's writes land a tick after floor(1.6 (n + 1))."""
    return (tick * 5 + 7) // 8 - 2


def variable_length(body, i):
    """A MIDI variable-length number at i, and where the bytes after it start."""
    value = 0
    while True:
        b = body[i]
        i += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, i


def midi_notes(path):
    """The tick and key of the note-ons of each MIDI channel, in the order they sound; and
    the frames where each channel has a note sounding or struck."""
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        raise ValueError(path + ": not a MIDI file")
    pos = 8 + int.from_bytes(data[4:8], "big")
    events = []  # (tick, track, order, channel, key)
    track = 0
    while pos + 8 <= len(data):
        kind, length = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "big")
        body = data[pos + 8:pos + 8 + length]
        pos += 8 + length
        if kind != b"MTrk":
            continue
        i, tick, status = 0, 0, 0
        while i < len(body):
            delta, i = variable_length(body, i)
            tick += delta
            if body[i] & 0x80:
                status = body[i]
                i += 1
            if status == 0xFF:
                i += 1
            if status in (0xFF, 0xF0, 0xF7):
                length, i = variable_length(body, i)
                i += length
                status = 0
                continue
            size = 1 if status >> 4 in (0xC, 0xD) else 2
            args = body[i:i + size]
            i += size
            if status >> 4 in (8, 9):
                events.append((tick, track, len(events), status & 15, args[0], status >> 4 == 9 and args[1] > 0))
        track += 1
    events.sort()
    notes = {c: [] for c in range(16)}
    heard = {c: set() for c in range(16)}
    held = {c: {} for c in range(16)}  # channel: key: frame of its note-on
    for tick, _, _, channel, key, on in events:
        frame = frame_of_tick(tick)
        if on:
            notes[channel].append((tick, key))
            held[channel].setdefault(key, frame)
            heard[channel].add(frame)
        elif key in held[channel]:
            heard[channel].update(range(held[channel].pop(key), frame))
    end = frame_of_tick(events[-1][0]) + 1 if events else 0
    for channel, keys in held.items():
        for start in keys.values():
            heard[channel].update(range(start, end))
    return notes, heard


def module_notes(text):
    """The row and key of the notes of each of CHANNELS in the module (C-4 = key 60; None below
    C-0), FM 6's sample notes left out; and the keys of channel 3's operators on the extended
    chip (else None). A row counts from the song's start, each order 256 rows."""
    lines = text.splitlines()
    columns = EXTENDED_COLUMNS if "Extended Channel 3" in text else COLUMNS
    sample_instruments = set()
    current = None
    for line in lines:
        if line.startswith("## ") and ":" in line:
            try:
                current = int(line[3:line.index(":")], 16)
            except ValueError:
                current = None
        elif line.startswith("- type: ") and current is not None:
            if int(line[8:]) == 4:
                sample_instruments.add(current)
        elif line.startswith("# Subsongs"):
            break
    notes = None
    instrument = None
    order = -1
    for line in lines[lines.index("## Patterns") if "## Patterns" in lines else len(lines):]:
        if line.startswith("----- ORDER "):
            order += 1
        if not line[:2].strip() or "|" not in line or not all(c in "0123456789ABCDEF" for c in line[:2]):
            continue
        row = 256 * order + int(line[:2], 16)
        cells = line.split("|")[1:]
        if notes is None:
            notes = [[] for _ in cells]
            instrument = [None] * len(cells)
        for c, cell in enumerate(cells):
            fields = cell.split()
            if len(fields) > 1 and fields[1] != "..":
                instrument[c] = int(fields[1], 16)
            name = fields[0] if fields else "..."
            if name[:2] not in NOTE_NAMES and name != "???":
                continue
            if c == columns[5] and instrument[c] in sample_instruments:
                continue
            notes[c].append((row, None if name == "???" else 12 * (int(name[2:]) + 1) + NOTE_NAMES[name[:2]]))
    if not notes:
        return [], None
    return ([notes[c] if c is not None else None for c in columns],
            [[key for _, key in notes[c]] for c in OPERATOR_COLUMNS] if columns is EXTENDED_COLUMNS else None)


def same(module_key, midi_key):
    return midi_key < 12 if module_key is None else module_key == midi_key


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if not same(x, y):
            return f"note {i}: {'below C-0' if x is None else x} against {y}"
    return f"note {min(len(a), len(b))}: one ends"


def compare(voxlane, pakturn, furnace, log_path, out):
    """The channels whose notes differ, as text lines; with the notes counted."""
    name = os.path.splitext(os.path.basename(log_path))[0]
    log = log_path
    if not log_path.endswith(".gym"):
        subprocess.run([pakturn, "-q", "-o", out, log_path], check=True, capture_output=True)
        log = os.path.join(out, name + ".gym")
    subprocess.run([voxlane, "-q", "-o", out, "--furnace", log], check=True)
    text = os.path.join(out, name + ".txt")
    run_furnace(furnace, out, "-txtout", text, os.path.join(out, name + ".fur"))
    vgm = os.path.join(out, name + ".vgm")
    run_furnace(furnace, out, "-vgmout", vgm, os.path.join(out, name + ".fur"))
    frames, off = psg_pitch_differences(log, vgm)
    midi, heard = midi_notes(os.path.join(out, name + ".mid"))
    module, operators = module_notes(open(text, encoding="utf-8", errors="replace").read())
    dac = dac_frames(log)
    keyed = keyed_frames(log)
    differences, counted, own = [], 0, 0
    chip_operators, special = operator_notes(log)
    if special != (operators is not None):
        differences.append(f"{name}: the log {'turns' if special else 'never turns'} channel 3's special mode on, "
                           f"the module {'has' if operators is not None else 'has no'} operator channels")
    for op, (got, want) in enumerate(zip(operators or [], chip_operators)):
        counted += len(want)
        if got != want:
            differences.append(f"{name} FM 3 operator {op + 1}: module {len(got)} notes, log {len(want)}; "
                               f"first difference at {first_difference(got, want)}")
    for c, channel in enumerate(CHANNELS):
        if c < len(module) and module[c] is None:
            continue
        got = module[c] if c < len(module) else []
        if c < 6:
            # The chip's own notes, where the MIDI file is silent: only under the log's key.
            mine = [row for row, _ in got if row not in heard[c]]
            own += len(mine)
            unkeyed = [row for row in mine if row not in keyed[c]]
            if unkeyed:
                differences.append(f"{name} {channel}: {len(unkeyed)} module notes where neither the MIDI file "
                                   f"nor the log's key sounds one, the first at frame {unkeyed[0]}")
            got = [(row, key) for row, key in got if row in heard[c]]
        got = [key for _, key in got]
        if channel.startswith("PSG"):
            got = [None if key is None else key + PSG_NAMED_BELOW for key in got]
        want = [key for tick, key in midi[c] if c != 5 or frame_of_tick(tick) not in dac]
        counted += len(want)
        if len(got) != len(want) or not all(same(x, y) for x, y in zip(got, want)):
            differences.append(f"{name} {channel}: module {len(got)} notes, MIDI {len(want)}; "
                               f"first difference at {first_difference(got, want)}")
    if off > PSG_PITCH_SLACK * frames:
        differences.append(f"{name} PSG: {off} of {frames} sounding frames at another pitch than the log's")
    return differences, counted, own


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    voxlane, pakturn, furnace, corpus = sys.argv[1:5]
    if not os.path.exists(furnace):
        print("SKIP: no Furnace player at " + furnace)
        return 77
    if sys.argv[5] == "--all":
        songs = sorted(f for f in os.listdir(corpus) if f.endswith((".gym", ".vgm", ".vgz"))) \
            if os.path.isdir(corpus) else []
    else:
        songs = sys.argv[5:]
    if not songs or not all(os.path.exists(os.path.join(corpus, s)) for s in songs):
        print("SKIP: the corpus is missing")
        return 77
    failed = []
    for song in songs:
        with tempfile.TemporaryDirectory() as out:
            differences, counted, own = compare(voxlane, pakturn, furnace, os.path.join(corpus, song), out)
        print(f"{song}: {counted} notes (the MIDI file's on FM 1-6 and PSG 1-3, the log's on channel 3's operators), "
              f"{'the same in the module' if not differences else str(len(differences)) + ' channels differ'}; "
              f"{own} FM notes of the module's own, at pitches no MIDI key names",
              flush=True)
        for d in differences:
            print("  " + d, flush=True)
        failed += differences
    print(f"{len(songs) - len({d.split(' ')[0] for d in failed})} of {len(songs)} songs match")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
