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
