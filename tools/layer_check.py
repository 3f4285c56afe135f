#!/usr/bin/env python3
"""Checks that the folders of src/ include only folders below them.

The folders form a stack; a file may include headers of its own folder and of
the folders below it, never of one above: what drives the work sits high, what
everyone calls sits low, and a lower layer hands something up only through a
callback. src/main.cpp sits on top and may include anything.

Usage: layer_check.py SRC_DIR [--allowlist FILE]

Exits 1 and lists each offending include (file, line, header) when a file
includes upward, when a file or an included header lies in a folder that has
no place in the stack, or when an allowlist entry names an include that is no
longer there (so that the list only shrinks). The allowlist holds the upward
includes that are known and still to be removed, one "file -> header" a line.
"""

import argparse
import os
import re
import sys

# Bottom first.
LAYERS = ("platform", "core", "console", "report", "tables", "url", "restrict",
          "http", "parse", "store", "crawl", "commands", "startup")
TOP_FILES = ("main.cpp",)
SOURCE_SUFFIXES = (".h", ".cpp")
DEFAULT_ALLOWLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layer_allowlist.txt")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_allowlist(path):
    """Returns {(file, header): line number} from "file -> header" lines."""
    entries = {}
    if path is None or not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            source, arrow, header = line.partition("->")
            if not arrow or not source.strip() or not header.strip():
                raise ValueError("%s:%d: expected \"file -> header\", got %r" % (path, number, line))
            entries[(source.strip(), header.strip())] = number
    return entries


def source_files(src):
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), src).replace(os.sep, "/")


def includes(src, relative):
    with open(os.path.join(src, relative), encoding="utf-8", errors="replace") as stream:
        for number, line in enumerate(stream, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def problems(src, allowlist):
    """Returns (upward includes not allowed, allowlist entries no longer seen)."""
    rank = {name: i for i, name in enumerate(LAYERS)}
    folders = {name for name in os.listdir(src) if os.path.isdir(os.path.join(src, name))}
    found, seen = [], set()
    for relative in sorted(source_files(src)):
        if relative in TOP_FILES:
            continue
        own = relative.split("/", 1)[0]
        if "/" not in relative or own not in rank:
            found.append("src/%s: lies in no folder of the layer order (%s)" % (relative, " -> ".join(LAYERS)))
            continue
        for number, header in includes(src, relative):
            if header.startswith("."):
                header = os.path.normpath(os.path.join(os.path.dirname(relative), header)).replace(os.sep, "/")
            target = header.split("/", 1)[0]
            if "/" not in header or (target not in folders and target not in rank):
                continue  # not a header of src/, or one of the same folder by its bare name
            if target in rank and rank[target] <= rank[own]:
                continue
            if (relative, header) in allowlist:
                seen.add((relative, header))
                continue
            why = ("%s is above %s" % (target, own)) if target in rank else ("%s has no place in the layer order" % target)
            found.append("src/%s:%d: includes %s (%s)" % (relative, number, header, why))
    stale = ["allowlist line %d: %s -> %s is no longer included; remove the line" % (number, f, h)
             for (f, h), number in sorted(allowlist.items(), key=lambda item: item[1]) if (f, h) not in seen]
    return found, stale


def main(argv):
    parser = argparse.ArgumentParser(description="Checks that src/ includes only downward.")
    parser.add_argument("src")
    parser.add_argument("--allowlist", default=DEFAULT_ALLOWLIST)
    args = parser.parse_args(argv)
    try:
        allowlist = read_allowlist(args.allowlist)
    except ValueError as error:
        print(error, file=sys.stderr)
        return 2
    found, stale = problems(args.src, allowlist)
    for line in found + stale:
        print(line)
    if found or stale:
        print("%d include(s) against the layer order, %d stale allowlist line(s)" % (len(found), len(stale)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
