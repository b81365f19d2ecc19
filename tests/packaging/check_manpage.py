#!/usr/bin/env python3
"""Checks a manual page against its program: the same options, and a page that renders cleanly.

  check_manpage.py PROGRAM PAGE

Every option that `PROGRAM --help` names must appear in PAGE and every option PAGE names must be
one that --help names, so a new option is documented in both or the check fails. The page must
render with groff -ww and with man --warnings without a single warning.
"""
import os
import re
import subprocess
import sys

# An option is a dash or two and a letter, standing on its own: not the tail of a word
# ("Shift-JIS", "16-bit") nor a roff escape.
OPTION = re.compile(r"(?<![\w\\-])(--?[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)*)")


def options_in_help(program):
    run = subprocess.run([program, "--help"], capture_output=True, text=True, check=False)
    if run.returncode != 0 or not run.stdout:
        sys.exit(f"{program} --help failed with status {run.returncode}: {run.stderr}")
    return set(OPTION.findall(run.stdout))


def options_in_page(page):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    # Roff's minus sign and font changes stand between the characters of an option's name.
    text = text.replace("\\-", "-")
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", text)
    text = text.replace("\\&", "")
    found = set()
    program = os.path.basename(page).rsplit(".", 1)[0]
    in_example = False
    for line in text.splitlines():
        if line.startswith(('.\\"', "'\\\"")):
            continue
        if line.startswith((".EX", ".EE")):
            in_example = line.startswith(".EX")
            continue
        # An example's pipe may run the other program: only this program's commands count.
        if in_example:
            line = " ".join(part for part in line.split("|") if part.split()[:1] == [program])
        # A request or macro line: its name is no option, its arguments may hold some.
        if line.startswith("."):
            line = line.partition(" ")[2]
        found.update(OPTION.findall(line))
    return found


def render_warnings(page):
    problems = []
    groff = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-z", page], capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr:
        problems.append("groff -ww: " + groff.stderr.strip())
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    man = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True, text=True, env=env)
    if man.returncode != 0 or man.stderr:
        problems.append("man --warnings: " + man.stderr.strip())
    elif "NAME" not in man.stdout or "EXIT STATUS" not in man.stdout:
        problems.append("man -l renders no NAME or EXIT STATUS section")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, page = sys.argv[1], sys.argv[2]
    in_help, in_page = options_in_help(program), options_in_page(page)
    problems = []
    for option in sorted(in_help - in_page):
        problems.append(f"{option} is in --help but not in {os.path.basename(page)}")
    for option in sorted(in_page - in_help):
        problems.append(f"{option} is in {os.path.basename(page)} but not in --help")
    problems += render_warnings(page)
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print(f"{len(in_help)} options, the same in --help and the page: {' '.join(sorted(in_help))}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
