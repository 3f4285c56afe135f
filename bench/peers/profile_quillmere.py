#!/usr/bin/env python3
"""Where one Quillmere mirror of the benchmark's site spends its wall time.

Three runs of the release binary on the generated site, served by the
benchmark's nginx, each into a fresh directory: one measured as run.py
measures it (wall and CPU time, no profiler); one under perf record with
cpu-clock samples and DWARF call chains (user and kernel), which divides
that CPU time; and one recording every switch of the process off the CPU
(sched:sched_switch, with its call chain) and its switch back in, which
divides the rest of the wall time, the waits. The profiler slows a run
down, so it only says how the time divides, never how much there is.

Each sample and each wait goes to one part of the work by the innermost
function of its call chain that names one (see PARTS); the tables give each
part's seconds, its share of the wall time and its cost per page, then the
deciding functions and the functions by inclusive and self time.

    python3 bench/peers/profile_quillmere.py --pages 8000
    python3 bench/peers/profile_quillmere.py --pages 2000 --top 40

perf must be installed (Debian's linux-perf) and allowed to sample the
kernel (root, or kernel.perf_event_paranoid <= 1).
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402

PERF = "/usr/bin/perf"
FREQUENCY = 999
STACK_BYTES = 8192
# The exit status of a run that went to its end and met broken links.
BROKEN_LINKS = 69

# The parts of the work, each with the functions that stand for it. A call
# chain is read from its innermost frame outwards; the first frame that
# matches a pattern decides, so a table lookup made while dispatching a link
# found while scanning a page counts for the tables. Patterns match the
# demangled name without its arguments.
PARTS = [
    ("tables", [r"^tableFind$", r"^tableLookup$", r"^tableAdd$", r"^tableText$", r"^tableRemove$",
                r"^ruleIsForbidden$", r"^tableEntryAt$",
                r"^\(anonymous namespace\)::(findByKey|findByAlias|findRecord|addEntry|removeEntry|compareKeys|"
                r"rank|keyGoesOn|findRule|forbiddenBeneath|indexAllTexts|unindexText|standsBefore|tableFor|"
                r"wildcardMatches|foldedHash|findStored|storedAt)$", r"^std::_Rb_tree<\(anonymous namespace\)::Stored"]),
    ("screen", [r"^showLine$", r"^logLine$", r"^showCurrentUrl$", r"^showByteCount$", r"^showProgress$",
                r"^showDepthStatus$", r"^showQueueStatus$", r"^clearScreen$", r"^byteAmount$",
                r"^safeForTerminal$", r"appendSafeForTerminal$", r"^platform::terminal", r"realTerminal\(\)::", r"PlainLines::",
                r"^keepRunningPoll$", r"^console::",
                r"^pollKeys", r"^pendingKeys"]),
    ("maps and logs", [r"^writeMapEntry$", r"^reportWrite", r"formatLine$", r"putEscaped$", r"putArg$", r"lineBound$",
                       r"writeLongLine$"]),
    ("waiting for data", [r"^platform::waitReadable$", r"^poll$", r"^__poll$", r"^ppoll$"]),
    ("receiving", [r"^platform::readSome$", r"^httpRead$", r"^recv$", r"^__libc_recv$", r"^read$",
                   r"^__libc_read$", r"^platform::BodySpool::", r"readSpool$", r"seekSpool$", r"closeSpool$",
                   r"^platform::openTemporaryFile$", r"^tmpfile"]),
    ("connecting", [r"^httpConnect$", r"^httpClose$", r"^platform::connectTcp$", r"systemConnect",
                    r"^prepareNextConnection$", r"^platform::connectAhead$", r"takeConnectionAhead$", r"^fcntl",
                    r"^connect$", r"^__libc_connect$", r"^socket$", r"^__close$", r"^close$"]),
    # A write(2) counts for what it writes: the request, a map block, the
    # plain output or a saved copy, told by the caller.
    ("writing the request", [r"^platform::writeAll$", r"^send$", r"^__libc_send$", r"^userAgent$", r"^hostHeader$"]),
    ("dispatching", [r"^dispatchLink$", r"^dispatchStartingUrl$", r"^(\(anonymous namespace\)::)?dispatch$",
                     r"^parseUrl$", r"^newUrlRecord$", r"^formLocalNames$", r"^composeUrl$",
                     r"^\(anonymous namespace\)::compose$", r"^relativePath$", r"^normalisePath$",
                     r"^mapPath$", r"^mapComponent$", r"^mirrorFile$", r"^append$", r"^LinkQueue::",
                     r"^releaseHead$", r"^classifyHost$", r"^is(Host|Path|Depth|List)?Restricted$",
                     r"^classifyFileType$", r"^relativePathText", r"^keptUrlRecord$", r"^UrlRecord::", r"^normalisedPath",
                     r"^anchorHasIsmap$", r"verdictInBuffer$", r"^recallSavedNames$", r"^namesFormedFor$",
                     r"^noteFormedLocalNames$"]),
    ("scanning", [r"^scanTag$", r"^findAttribute$", r"^tagMayCarryLink$", r"readTagText",
                  r"writeLink$", r"writeWithValue$", r"findIgnoringCase", r"copySegment",
                  r"unchangedStretch", r"classifyBlock$", r"mayCarryLink$", r"^saveHtml", r"\(anonymous namespace\)::saveHtml"]),
    ("response headers", [r"^httpResponse$", r"readHeaderLine", r"readStatusLine", r"readContentLength",
                          r"^parseHttpDate$", r"^applyContentType$"]),
    ("saving", [r"^saveDocument$", r"saveOther", r"^platform::StagedFile", r"^platform::setFileTimes$",
                r"^makeDirectories$", r"^platform::makeDirectory", r"^platform::fileExists$",
                r"writeStaged$", r"nameUnnamedFile$", r"^prepareCopy$",
                r"^platform::makeUnnamedFile$"]),
    ("writing the request", [r"^httpRequest$"]),
    ("crawl loop", [r"^runCrawl$", r"^fetchDocument$", r"^httpExchange$", r"^main$"]),
]
# Within httpRequest the response is received into a temporary file: the
# kernel's side of that copy and the stream's writes count as receiving.
SPOOL = re.compile(r"^(fwrite|_IO_fwrite|_IO_new_file_xsputn|_IO_file_xsputn|new_do_write|_IO_new_do_write|"
                   r"_IO_new_file_write|__GI__IO_fwrite)")

COMPILED = [(part, [re.compile(p) for p in patterns]) for part, patterns in PARTS]
ORDER = []
for part, _ in PARTS:
    if part not in ORDER:
        ORDER.append(part)


def decide(frames):
    """The part of the work a call chain (innermost first) belongs to, and
    the function that decided it."""
    for i, name in enumerate(frames):
        for part, patterns in COMPILED:
            if any(p.search(name) for p in patterns):
                if name == "httpRequest" and any(SPOOL.search(f) for f in frames[:i]):
                    return "receiving", "httpRequest: the temporary file"
                return part, name
    return "outside the program", frames[-1] if frames else "[no call chain]"


def part_of(frames):
    return decide(frames)[0]


STAMP = re.compile(r"\s(\d+\.\d+):")
FRAME = re.compile(r"^\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)$")


def clean(symbol):
    """A frame's function name without its offset and argument list."""
    symbol = re.sub(r"\+0x[0-9a-f]+$", "", symbol).replace("(anonymous namespace)", "\0")
    cut = symbol.find("(")
    if cut > 0:
        symbol = symbol[:cut]
    return symbol.replace("\0", "(anonymous namespace)").strip()


def events(script_text):
    """(kind, time, frames) of the records of perf script: 'sample', 'out' (a
    switch off the CPU, with its call chain) and 'in' (the switch back)."""
    record = None
    for line in script_text.splitlines():
        if line[:1] in ("\t", " ") and record is not None:
            f = FRAME.match(line)
            if f:
                record[2].append(clean(f.group(1)))
            continue
        if record is not None:
            yield record
            record = None
        stamp = STAMP.search(line)
        if not stamp:
            continue
        if "PERF_RECORD_SWITCH" in line:
            if " IN" in line:
                yield ("in", float(stamp.group(1)), [])
            continue
        record = ("out" if "sched:sched_switch" in line else "sample", float(stamp.group(1)), [])
    if record is not None:
        yield record


class Profile:
    def __init__(self):
        self.samples = 0
        self.on = collections.Counter()        # part -> samples
        self.off = collections.Counter()       # part -> seconds off the CPU
        self.self_time = collections.Counter()  # innermost function -> samples
        self.inclusive = collections.Counter()  # function anywhere in the chain -> samples
        self.deciders = collections.Counter()  # (part, deciding function) -> samples
        self.waits = collections.Counter()     # (part, deciding function) -> seconds
        self.switches = 0


def analyse(script_text):
    p = Profile()
    pending = None  # (time, part, decider) of the last switch out
    for kind, stamp, frames in events(script_text):
        if kind == "sample":
            p.samples += 1
            part, decider = decide(frames)
            p.on[part] += 1
            p.deciders[(part, decider)] += 1
            if frames:
                p.self_time[frames[0]] += 1
            for name in set(frames):
                p.inclusive[name] += 1
        elif kind == "out":
            pending = (stamp,) + decide(frames)
        elif kind == "in" and pending:
            p.switches += 1
            p.off[pending[1]] += stamp - pending[0]
            p.waits[(pending[1], pending[2])] += stamp - pending[0]
            pending = None
    return p


def fresh_run(work, name):
    run_dir = os.path.join(work, name)
    if os.path.exists(run_dir):
        shutil.rmtree(run_dir)
    for d in ("mirror", "home", "etc"):
        os.makedirs(os.path.join(run_dir, d))
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(run_dir, "home"), "ETC": os.path.join(run_dir, "etc"),
           "LANG": "C"}
    return run_dir, os.path.join(run_dir, "mirror"), env


def perf_run(args, nginx, work, name, events):
    """One mirror under perf record with the given event options; the text of perf script."""
    run_dir, mirror, env = fresh_run(work, name)
    tool = run.Tool("quillmere", "Quillmere", os.path.abspath(args.quillmere), None, run.quillmere_argv)
    data = os.path.join(run_dir, "perf.data")
    command = [PERF, "record", "-q", "-o", data, "--call-graph", "dwarf,%d" % STACK_BYTES] + events + \
        ["--"] + tool.argv(tool, nginx.url("/"), run_dir, mirror, None)
    with open(os.path.join(run_dir, "output.txt"), "wb") as out:
        done = subprocess.run(command, cwd=mirror, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=args.timeout)
    # 69: the mirror is whole, but the site links pages it does not have.
    if done.returncode not in (0, BROKEN_LINKS):
        raise subprocess.CalledProcessError(done.returncode, command)
    script = subprocess.run([PERF, "script", "-i", data, "--show-switch-events"],
                            capture_output=True, text=True, timeout=3600, check=True).stdout
    if not args.keep:
        shutil.rmtree(run_dir, ignore_errors=True)
    return script


def profile(args):
    """Three runs: one measured as the benchmark measures it, whose wall and
    CPU time the table divides; one sampled on the CPU, which divides the
    CPU time; one with every switch off the CPU, which divides the rest."""
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    site = run.site_for(work, args.pages, args.seed)
    nginx = run.Nginx(site, os.path.join(work, "nginx-profile"))
    nginx.start()
    try:
        run_dir, mirror, env = fresh_run(work, "profile-%d-plain" % args.pages)
        tool = run.Tool("quillmere", "Quillmere", os.path.abspath(args.quillmere), None, run.quillmere_argv)
        plain = run.measure(run.launcher(work), tool.argv(tool, nginx.url("/"), run_dir, mirror, None), mirror, env,
                            os.path.join(run_dir, "output.txt"), args.timeout)
        findings = run.check.check_mirror(site, run.host_dir(mirror, nginx.port), ["127.0.0.1:%d" % nginx.port])
        if not args.keep:
            shutil.rmtree(mirror, ignore_errors=True)
        on = analyse(perf_run(args, nginx, work, "profile-%d-cpu" % args.pages,
                              ["-e", "cpu-clock/freq=%d/" % FREQUENCY]))
        off = analyse(perf_run(args, nginx, work, "profile-%d-waits" % args.pages,
                               ["--switch-events", "-e", "sched:sched_switch"]))
    finally:
        nginx.stop()
    report(args, plain, on, off, findings)


def report(args, plain, on, off, findings):
    pages = args.pages
    waiting = max(0.0, plain.wall - plain.cpu)
    off_total = sum(off.off.values()) or 1.0
    cpu_of = lambda part: plain.cpu * on.on[part] / on.samples  # noqa: E731
    wait_of = lambda part: waiting * off.off[part] / off_total  # noqa: E731
    print("%d pages: wall %.2f s, CPU %.2f s (user %.2f, system %.2f), peak RSS %.1f MB, mirror %s; "
          "%d samples on the CPU, %d switches off it"
          % (pages, plain.wall, plain.cpu, plain.user, plain.system, plain.rss_mb,
             "complete" if findings.complete else "INCOMPLETE", on.samples, off.switches))
    print()
    print("| part | on the CPU s | off it s | share of wall time | us per page |")
    print("|---|---:|---:|---:|---:|")
    parts = ORDER + ["outside the program"]
    for part in sorted(parts, key=lambda x: -(cpu_of(x) + wait_of(x))):
        total = cpu_of(part) + wait_of(part)
        if total < 0.0005:
            continue
        print("| %s | %.3f | %.3f | %.1f %% | %.0f |" % (part, cpu_of(part), wait_of(part),
                                                      100 * total / plain.wall, 1e6 * total / pages))
    print("| all | %.3f | %.3f | 100 %% | %.0f |" % (plain.cpu, waiting, 1e6 * plain.wall / pages))
    print()
    print("| part | deciding function | share of wall time |")
    print("|---|---|---:|")
    time_of = collections.Counter()
    for key, count in on.deciders.items():
        time_of[key] += plain.cpu * count / on.samples
    for key, seconds in off.waits.items():
        time_of[key] += waiting * seconds / off_total
    for (part, name), seconds in time_of.most_common(args.top):
        print("| %s | `%s` | %.1f %% |" % (part, name, 100 * seconds / plain.wall))
    print()
    print("| function (on the CPU) | self | with what it calls |")
    print("|---|---:|---:|")
    for name, count in on.inclusive.most_common(args.top):
        print("| `%s` | %.1f %% | %.1f %% |" % (name.replace("|", "\\|"), 100.0 * on.self_time[name] / on.samples,
                                            100.0 * count / on.samples))
    print()
    print("| function (self time on the CPU) | share of samples |")
    print("|---|---:|")
    for name, count in on.self_time.most_common(args.top):
        print("| `%s` | %.1f %% |" % (name.replace("|", "\\|"), 100.0 * count / on.samples))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=8000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--quillmere", default=os.path.join(run.REPO, "build", "release", "quillmere"))
    parser.add_argument("--work", default=os.path.join(run.REPO, "build", "bench-peers"))
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--top", type=int, default=25, help="functions to list by self time")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args(argv)
    if not os.access(PERF, os.X_OK):
        sys.exit("perf is not installed: apt-get install linux-perf")
    profile(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
