#!/usr/bin/env python3
"""Include layers: every #include "..." in voxlane/ and pakturn/ runs down a layer, never up,
and no include cycle closes, between files or between folders.

usage: include_layers.py SOURCE_DIR      checks the tree
       include_layers.py --self-test     checks that a fixture tree's faults are found
"""
import os
import re
import sys
import tempfile

# Folders from the bottom up; a file includes from its own folder or from a lower layer.
# Folders in one layer know nothing of each other.
VOXLANE_LAYERS = [
    ["common"],                # errors, files, memory
    ["log", "writers"],        # the GYM log's own bytes; output formats, knowing no session
    ["chips"],                 # register models and the records they write into
    ["conversion"],            # the session: events per tick, DAC, voices
    ["drums"],                 # the drum track, fed by the session
    ["soundfont", "furnace"],  # the song's voices rendered; the Furnace song
    ["stems"],                 # each channel rendered (libgme loaded by soundfont/)
    ["gym"],                   # reads a log and drives one conversion with all of the above
    ["ui"],                    # command line and window
]
# Shared with the other program: the GYMX header's layout below everything, the window launch
# below the windows. The two programs include nothing of each other.
SHARED_BELOW = {"formats"}
SHARED_ABOVE = {"launch"}
PROGRAMS = ["voxlane", "pakturn"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(folder):
    """Rank of a voxlane folder, or None when it is in no layer."""
    for rank, names in enumerate(VOXLANE_LAYERS):
        if folder in names:
            return rank
    return None


def sources(root):
    for program in PROGRAMS:
        base = os.path.join(root, program)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, target):
    """The file an include names, relative to root: beside the including file first, then
    under each program's, formats' and launch's include folder, as the build looks for it."""
    bases = [os.path.dirname(including), including.split(os.sep)[0], "formats", "launch"]
    for base in bases:
        path = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def area(path):
    """(program, folder) of a file: ("voxlane", "chips"), ("pakturn", ""), ("formats", "")."""
    parts = path.split(os.sep)
    return parts[0], (parts[1] if parts[0] == "voxlane" and len(parts) > 2 else "")


def check_edge(source, target):
    """The reason the include is refused, or None."""
    (prog, folder), (tprog, tfolder) = area(source), area(target)
    if tprog in SHARED_BELOW:
        return None
    if tprog in SHARED_ABOVE:
        if prog == "pakturn" or (prog == "voxlane" and folder == "ui") or prog in SHARED_ABOVE:
            return None
        return "only the windows use " + tprog + "/"
    if prog != tprog:
        return "the programs share no code"
    if prog != "voxlane" or folder == tfolder:
        return None
    rank, trank = layer_of(folder), layer_of(tfolder)
    if rank is None or trank is None:
        missing = folder if rank is None else tfolder
        return "voxlane/" + missing + "/ is in no layer (add it to VOXLANE_LAYERS)"
    if trank > rank:
        return "an upward include: " + folder + "/ lies below " + tfolder + "/"
    if trank == rank:
        return folder + "/ and " + tfolder + "/ lie in one layer and know nothing of each other"
    return None


def find_cycle(graph):
    """One cycle of the graph as a list of nodes (first repeated at the end), or None."""
    state = {}
    for start in sorted(graph):
        if start in state:
            continue
        stack = [(start, iter(sorted(graph.get(start, ()))))]
        path = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                path.pop()
            elif state.get(child) == "open":
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = "open"
                stack.append((child, iter(sorted(graph.get(child, ())))))
                path.append(child)
    return None


def check(root):
    """Every fault of the tree at root, as lines of text."""
    faults = []
    files, folders = {}, {}
    for source in sources(root):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target_name in INCLUDE.findall(text):
            target = resolve(root, source, target_name)
            if target is None:
                faults.append(f'{source}: #include "{target_name}" names no file of the tree')
                continue
            reason = check_edge(source, target)
            if reason:
                faults.append(f'{source}: #include "{target_name}": {reason}')
            files.setdefault(source, set()).add(target)
            a, b = os.path.dirname(source), os.path.dirname(target)
            if a != b:
                folders.setdefault(a, set()).add(b)
    for name, graph in (("files", files), ("folders", folders)):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f"an include cycle between {name}: " + " -> ".join(cycle))
    return faults


def self_test():
    """A fixture tree with one fault of each kind, and the faults the check must find."""
    tree = {
        "voxlane/common/Base.h": '#include "../chips/Chip.h"\n',        # upward
        "voxlane/chips/Chip.h": "",
        "voxlane/writers/Out.h": '#include "../log/Log.h"\n',           # same layer
        "voxlane/log/Log.h": "",
        "voxlane/gym/A.h": '#include "B.h"\n',                           # file cycle
        "voxlane/gym/B.h": '#include "A.h"\n#include "../chips/Chip.h"\n',
        "voxlane/gym/C.h": '#include "Missing.h"\n',                     # no such file
        "voxlane/ui/Cli.cpp": '#include "../gym/A.h"\n#include "Drop.h"\n',  # both allowed
        "voxlane/drums/Odd.h": '#include "Drop.h"\n',                    # launch below the ui
        "pakturn/P.cpp": '#include "../voxlane/common/Base.h"\n#include "Layout.h"\n',  # another program
        "formats/Layout.h": "",
        "launch/Drop.h": "",
    }
    expected = [
        "voxlane/common/Base.h: #include \"../chips/Chip.h\": an upward include",
        "voxlane/writers/Out.h: #include \"../log/Log.h\": writers/ and log/ lie in one layer",
        "voxlane/gym/C.h: #include \"Missing.h\" names no file",
        "voxlane/drums/Odd.h: #include \"Drop.h\": only the windows use launch/",
        "pakturn/P.cpp: #include \"../voxlane/common/Base.h\": the programs share no code",
        "an include cycle between files: voxlane/gym/A.h -> voxlane/gym/B.h -> voxlane/gym/A.h",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        faults = check(root)
        # A cycle between folders alone: each file's includes are fine one by one.
        os.makedirs(os.path.join(root, "voxlane", "x"))
        os.makedirs(os.path.join(root, "voxlane", "y"))
        with open(os.path.join(root, "voxlane", "x", "X1.h"), "w") as f:
            f.write('#include "../y/Y1.h"\n')
        with open(os.path.join(root, "voxlane", "y", "Y2.h"), "w") as f:
            f.write('#include "../x/X2.h"\n')
        open(os.path.join(root, "voxlane", "y", "Y1.h"), "w").close()
        open(os.path.join(root, "voxlane", "x", "X2.h"), "w").close()
        folder_cycle = [f for f in check(root) if f.startswith("an include cycle between folders")]
    ok = True
    for want in expected:
        if not any(f.startswith(want) for f in faults):
            print("not found: " + want)
            ok = False
    if len(faults) != len(expected):
        print(f"{len(faults)} faults found, {len(expected)} expected:")
        ok = False
    if not folder_cycle:
        print("not found: the cycle between voxlane/x and voxlane/y")
        ok = False
    for f in faults:
        print("  " + f)
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(argv[1])
    for f in faults:
        print(f)
    if faults:
        order = " < ".join("/".join(names) for names in VOXLANE_LAYERS)
        print(f"\n{len(faults)} include(s) break the layers of voxlane/ ({order}) or close a cycle")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
