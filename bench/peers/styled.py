#!/usr/bin/env python3
"""Whether a real site's mirror looks like the site: the Python manual
(Debian's python3.11-doc) served by nginx on 127.0.0.1, mirrored by each
tool, and a sample of its pages opened in headless Chromium twice, live from
nginx and offline from the mirror, by tests/browser/compare_layout.mjs (the
same element boxes, the same pixels). It also counts the requests nginx
was sent by each tool, by method, so that HEAD requests and fetches made
twice show.

    python3 bench/peers/styled.py                        # Quillmere, 12 pages
    python3 bench/peers/styled.py --tools quillmere,wget,wget2 --sample 20

The layout comparison needs Node.js and playwright-core (make browser-deps)
and Chromium. Wget and wget2 are run with -m -k -p -E -np: a mirror, its
links made local, with each page's requisites, HTML names given .html.
Every server and tool is started here, stopped by its process id, and every
wait is bounded.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import run  # noqa: E402

COMPARE = os.path.join(REPO, "tests", "browser", "compare_layout.mjs")
MIRROR_LIMIT = 300
COMPARE_LIMIT = 90
REQUEST = re.compile(r'"([A-Z]+) (\S+) HTTP/[0-9.]+" (\d{3})')


def mirror_command(tool, quillmere, url, run_dir, mirror):
    if tool == "quillmere":
        config = os.path.join(run_dir, "quillmere.cfg")
        with open(config, "w") as f:
            f.write("interactive false\nuser bench@example.org\nlocalpath %s\nsleep 0\n"
                    "restrictdepth 0\nredirects all\nadd %s\n" % (mirror, url))
        return [quillmere, config], run_dir
    binary = "/usr/bin/" + tool
    return [binary, "-m", "-k", "-p", "-E", "-np", "-e", "robots=off", "--wait=0", url], mirror


def requests_of(log):
    """(method, status) -> count, and the paths asked for more than once with GET."""
    counts = collections.Counter()
    gets = collections.Counter()
    with open(log, errors="replace") as f:
        for line in f:
            m = REQUEST.search(line)
            if m:
                counts[(m.group(1), m.group(3))] += 1
                if m.group(1) == "GET":
                    gets[m.group(2)] += 1
    return counts, sum(1 for n in gets.values() if n > 1)


def local_page(tool, mirror, port, path):
    """The mirror's file for the site's path, as each tool names it."""
    base = run.host_dir(mirror, port)
    candidates = [os.path.join(base, path.lstrip("/"))]
    if tool != "quillmere" and not path.endswith(".html"):
        candidates.append(candidates[0] + ".html")
    for c in candidates:
        if os.path.isfile(c):
            return c
    return candidates[0]


def sample_pages(root, count):
    pages = []
    for dirpath, _, files in os.walk(root):
        for name in files:
            if name.endswith(".html"):
                pages.append(os.path.relpath(os.path.join(dirpath, name), root))
    pages.sort()
    if not pages:
        sys.exit("no pages in %s" % root)
    step = max(1, len(pages) // count)
    return ["/" + p for p in pages[::step][:count]]


def compare(live, local, report):
    try:
        done = subprocess.run(["node", COMPARE, live, local, "--report", report], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=COMPARE_LIMIT,
                              start_new_session=True)
        status = done.returncode
    except subprocess.TimeoutExpired:
        status = "timed out"
    fails = [l for l in run.read(report).splitlines() if l.startswith("FAIL ")]
    return status, fails


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tools", default="quillmere", help="comma-separated, of: quillmere, wget, wget2")
    parser.add_argument("--quillmere", default=os.path.join(REPO, "build", "release", "quillmere"))
    parser.add_argument("--sample", type=int, default=12, help="pages compared (default 12)")
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench-styled"))
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    root = run.real_site_for(work, "python-manual")
    nginx = run.Nginx(root, os.path.join(work, "nginx"), log_at_once=True)
    nginx.start()
    rows = []
    try:
        pages = sample_pages(root, args.sample)
        for tool in args.tools.split(","):
            run_dir = os.path.join(work, "runs", tool)
            shutil.rmtree(run_dir, ignore_errors=True)
            mirror = os.path.join(run_dir, "mirror")
            os.makedirs(mirror)
            log = nginx.access_log()
            open(log, "w").close()
            argv, cwd = mirror_command(tool, args.quillmere, nginx.url("/"), run_dir, mirror)
            started = time.monotonic()
            with open(os.path.join(run_dir, "output.txt"), "wb") as out:
                done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                      timeout=MIRROR_LIMIT, start_new_session=True)
            wall = time.monotonic() - started
            counts, twice = requests_of(log)
            matched, differing = 0, []
            for page in pages:
                report = os.path.join(run_dir, "layout-%s.txt" % page.strip("/").replace("/", "_"))
                status, fails = compare(nginx.url(page), local_page(tool, mirror, nginx.port, page), report)
                if status == 0:
                    matched += 1
                else:
                    differing.append((page, status, fails[:3]))
            rows.append((tool, done.returncode, wall, counts, twice, matched, differing))
    finally:
        nginx.stop()

    print("| tool | exit | wall s | GET | HEAD | 304 | paths fetched twice | pages that look live |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for tool, status, wall, counts, twice, matched, differing in rows:
        get = sum(n for (m, _), n in counts.items() if m == "GET")
        head = sum(n for (m, _), n in counts.items() if m == "HEAD")
        unchanged = sum(n for (_, s), n in counts.items() if s == "304")
        print("| %s | %s | %.2f | %d | %d | %d | %d | %d of %d |" % (tool, status, wall, get, head, unchanged, twice,
                                                               matched, len(pages)))
    for tool, _, _, _, _, _, differing in rows:
        for page, status, fails in differing:
            print("%s %s: %s %s" % (tool, page, status, "; ".join(fails)))


if __name__ == "__main__":
    main()
