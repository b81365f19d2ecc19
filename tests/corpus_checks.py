"""What the corpus check scripts share: a corpus song as a GYM log, and the closing verdict."""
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
