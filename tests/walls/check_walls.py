#!/usr/bin/env python3
"""The walls of docs/design.md, read from the sources: every #include of
every room, and every pair of files that use each other.

  check_walls.py SOURCE_DIR

Fails, naming the file and the line, on:
  - an include of a room the including room may not use (the picture: a
    room uses only the rooms below it, and host/ never sequencer/);
  - CLI11 anywhere but tools/, the command line's room;
  - an include that climbs out of its folder ("../");
  - two files outside frame/ that use each other in a circle, a file and
    its header counted as one (a.cpp includes b.h, b.cpp includes a.h).
"""
import os
import re
import sys

# Each room and the rooms it may include, itself among them.
MAY_USE = {
    "frame": {"frame"},
    "sequencer": {"sequencer", "frame"},
    "host": {"host", "frame"},
    "render": {"render", "host", "frame"},
    "play": {"play", "render", "host", "frame"},
    "validate": {"validate", "host", "frame"},
    "tools": {"tools", "play", "render", "validate", "host", "frame"},
}
ROOMS = set(MAY_USE)
# Where a circle may stand: the frame's base and pins are one binding.
CIRCLES_ALLOWED_IN = {"frame"}
# Circles known and left for later, each with where it is to be broken.
KNOWN_CIRCLES = {
    # validate/trace.cpp takes copyText from channel.h, which includes
    # trace.h: broken when validate/ is laid out by subject.
    frozenset({"validate/channel", "validate/trace"}),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE = (".h", ".hpp", ".cpp", ".c", ".cc")


def sources(root, room):
    for folder, _, names in os.walk(os.path.join(root, room)):
        for name in sorted(names):
            if name.endswith(SOURCE):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/")


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def unit(path):
    """A file and its header are one unit: render/patch for patch.{h,cpp}."""
    return os.path.splitext(path)[0]


def circles(edges):
    """Every pair of units that reach each other, each pair once."""
    reach = {}

    def reachable(start):
        if start in reach:
            return reach[start]
        seen, todo = set(), [start]
        while todo:
            for nxt in edges.get(todo.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        reach[start] = seen
        return seen

    found = set()
    for a in edges:
        for b in edges[a]:
            if a != b and a in reachable(b):
                found.add(frozenset({a, b}))
    return found


def check(root):
    faults = []
    edges = {}
    for room in sorted(ROOMS):
        for path in sources(root, room):
            for number, kind, name in includes(root, path):
                where = "%s:%d: #include %s" % (path, number, name)
                if ".." in name.split("/"):
                    faults.append(where + ": climbs out of its folder")
                if kind == "<":
                    if name.split("/")[0] == "CLI" and room != "tools":
                        faults.append(where + ": only tools/ has the command line (CLI11)")
                    continue
                target = name.split("/")[0] if "/" in name else None
                if target not in ROOMS:
                    continue  # a generated header or one of a library's
                if target not in MAY_USE[room]:
                    faults.append("%s: %s/ may not use %s/ (docs/design.md)" % (where, room, target))
                if unit(path) != unit(name):
                    edges.setdefault(unit(path), set()).add(unit(name))
    for pair in sorted(circles(edges), key=sorted):
        a, b = sorted(pair)
        if pair in KNOWN_CIRCLES or {a.split("/")[0], b.split("/")[0]} <= CIRCLES_ALLOWED_IN:
            continue
        faults.append("%s and %s use each other in a circle" % (a, b))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print("check_walls: " + fault)
    if faults:
        return 1
    print("check_walls: every include keeps to the walls of docs/design.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
