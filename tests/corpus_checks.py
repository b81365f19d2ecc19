"""What the corpus check scripts share: a corpus song as a GYM log, Furnace run as a client, a
VGM's commands in time, and the closing verdict."""
import os
import subprocess


def gym_log(pakturn, corpus, song, out):
    """The song's GYM log: the corpus file itself, or pakturn's translation of a VGM/VGZ into out."""
    original = os.path.join(corpus, song)
    if song.lower().endswith(".gym"):
        return original
    subprocess.run([pakturn, "-q", "-o", out, original], check=True)
    return os.path.join(out, os.path.splitext(song)[0] + ".gym")


def verdict(failed):
    """Prints each failure and gives the script's exit status."""
    for f in failed:
        print("FAIL " + f)
    return 1 if failed else 0


def corpus_missing(corpus, songs):
    """True, with the skip said, when there are no songs or one is not in the corpus."""
    if songs and all(os.path.exists(os.path.join(corpus, s)) for s in songs):
        return False
    print("SKIP: the corpus is missing")
    return True


def table_head(*columns):
    """A Markdown table's head row and rule."""
    print("| " + " | ".join(columns) + " |")
    print("|" + "---|" * len(columns))


def furnace(furnace_exe, home, *args):
    """The Furnace player, its configuration kept in home."""
    subprocess.run([furnace_exe, "-loglevel", "error", *args], check=True, capture_output=True,
                   env={**os.environ, "HOME": home})


# Bytes of each VGM command the reader steps over (the command byte included).
_VGM_SIZES = {0x4F: 2, 0x50: 2, 0x51: 3, 0x52: 3, 0x53: 3, 0x54: 3, 0x55: 3, 0x56: 3, 0x57: 3, 0x58: 3,
              0x59: 3, 0x5A: 3, 0x5B: 3, 0x5C: 3, 0x5D: 3, 0x5E: 3, 0x5F: 3, 0x62: 1, 0x63: 1,
              0x90: 5, 0x91: 5, 0x92: 6, 0x93: 11, 0x94: 2, 0x95: 5, 0xE0: 5}


def vgm_commands(path):
    """(samples, command, its bytes) of each chip write and wait of a VGM, samples being the
    time at which it comes (44,100 a second), until its end."""
    data = open(path, "rb").read()
    i = 0x34 + int.from_bytes(data[0x34:0x38], "little")
    samples = 0
    while i < len(data):
        c = data[i]
        if c == 0x66:
            return
        if c == 0x61:
            samples += int.from_bytes(data[i + 1:i + 3], "little")
            i += 3
        elif 0x70 <= c <= 0x8F:
            samples += (c & 15) + (1 if c < 0x80 else 0)
            i += 1
        elif c == 0x67:
            i += 7 + int.from_bytes(data[i + 3:i + 7], "little")
        elif c in _VGM_SIZES:
            yield samples, c, data[i + 1:i + _VGM_SIZES[c]]
            samples += 735 if c == 0x62 else 882 if c == 0x63 else 0
            i += _VGM_SIZES[c]
        else:
            raise ValueError(f"{path}: VGM command {c:#x} at {i:#x} not known here")
