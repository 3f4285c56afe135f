#!/usr/bin/env python3
"""Quillmere beside GNU Wget, wget2 and HTTrack: whole mirrors of one
generated site, served by one nginx on 127.0.0.1, in one run.

For each site size the tools take turns, round-robin, once per repetition
(the order rotated each time, so no tool always follows the same one), each
into a fresh directory. Every run is measured from the parent: wall time
around the child, user and system CPU time and peak RSS from wait4's
rusage. Every mirror is then checked (check.py): documents saved, the share
of local links that resolve offline, and whether it is complete. nginx logs
each request, and each run's are counted by method. The table gives the
median of the repetitions, and a second one Quillmere's figures beside the
targets they are held to.

    python3 bench/peers/run.py                    # 2,000 and 8,000 pages, three runs each
    python3 bench/peers/run.py --quick            # 200 pages, one run: to try it
    python3 bench/peers/run.py --pages 500 --runs 5 --tools quillmere,wget
    python3 bench/peers/run.py --pages 2000 --real python-manual   # and a real site
    python3 bench/peers/run.py --tools quillmere --also before=/tmp/qm-base   # two builds side by side
    python3 bench/peers/run.py --pages 2000 --tls --tools quillmere,wget,wget2   # over https as well
    python3 bench/peers/run.py --pages --real python-manual --resolver slow none   # slow / no name server
    python3 bench/peers/run.py --pages 2000 8000 50000   # the large site too (about 700 MB, made once)
    python3 bench/peers/run.py --cpus 0,1                # every tool on two CPUs, as on a small machine

Whether a mirror looks like the site it came from (the Python manual, live
beside offline in Chromium) is bench/peers/styled.py.

Missing peers and nginx are installed from Debian's packages (as root), or
the apt-get command is printed. Every server and tool is started by this
script, stopped by its process id, and every wait is bounded.
"""

import argparse
import gzip
import ipaddress
import json
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import check  # noqa: E402
import sitegen  # noqa: E402

NGINX = "/usr/sbin/nginx"
NGINX_START_WAIT = 10.0
NGINX_STOP_WAIT = 5.0
NGINX_LAUNCH_ATTEMPTS = 5
LAUNCHER_GRACE = 30


class Tool:
    def __init__(self, name, label, binary, package, argv, paced=False):
        self.name = name          # as given to --tools
        self.label = label        # as the table shows it
        self.binary = binary
        self.package = package    # Debian's package, None for Quillmere
        self.argv = argv          # (tool, url, run_dir, mirror, ca) -> command line; ca for https, else None
        self.paced = paced        # held to --paced-limit seconds a run


def host_dir(mirror, port):
    """The mirror's directory for the server's root: each tool names it in
    its own way ("127.0.0.1_PORT", "127.0.0.1:PORT", or without the port)."""
    for name in ("127.0.0.1_%d" % port, "127.0.0.1:%d" % port, "127.0.0.1"):
        if os.path.isdir(os.path.join(mirror, name)):
            return os.path.join(mirror, name)
    return os.path.join(mirror, "127.0.0.1_%d" % port)


def quillmere_argv(tool, url, run_dir, mirror, ca, options=()):
    # Unattended, as cron would start it: the configuration names
    # everything, and no question is asked. Over https the bench's own
    # certificate authority is trusted as well. options are further
    # configuration lines ("keepalive true").
    config = os.path.join(run_dir, "quillmere.cfg")
    with open(config, "w") as f:
        f.write("interactive false\n"
                "user bench@example.org\n"
                "localpath %s\n"
                "sleep 0\n"
                "restrictdepth 0\n" % mirror
                + ("cacert %s\n" % ca if ca else "")
                + "".join("%s\n" % line for line in options)
                + "add %s\n" % url)
    return [tool.binary, config]


def quillmere_with(*options):
    """quillmere_argv with further configuration lines."""
    return lambda t, url, run_dir, mirror, ca: quillmere_argv(t, url, run_dir, mirror, ca, options)


WGET_OPTIONS = ["-m", "-k", "-p", "-np", "-e", "robots=off", "--wait=0"]


def wget_argv(*extra):
    """Wget's and wget2's command line: the same options, the CA for https."""
    return lambda t, url, run_dir, mirror, ca: ([t.binary] + WGET_OPTIONS + list(extra)
                                                + (["--ca-certificate=" + ca] if ca else []) + [url])


def tools(quillmere):
    return [
        Tool("quillmere", "Quillmere", quillmere, None, quillmere_argv),
        # The same build with persistent connections (HTTP/1.1).
        Tool("quillmere-keepalive", "Quillmere keepalive", quillmere, None, quillmere_with("keepalive true")),
        Tool("wget", "GNU Wget", "/usr/bin/wget", "wget", wget_argv()),
        Tool("wget2", "wget2 (default threads)", "/usr/bin/wget2", "wget2", wget_argv()),
        Tool("wget2-1", "wget2 --max-threads=1", "/usr/bin/wget2", "wget2", wget_argv("--max-threads=1")),
        # One site (it stays on the start's address by default), robots.txt
        # not read, eight connections, no questions. HTTrack paces itself
        # (here about one document a second), so its runs are held to
        # --paced-limit and measured as far as they got. It has no option
        # naming a certificate authority; Debian's build speaks https
        # without checking the server's certificate, so it is given none.
        Tool("httrack", "HTTrack -c8", "/usr/bin/httrack", "httrack",
             lambda t, url, run_dir, mirror, ca: [t.binary, url, "-O", mirror, "-c8", "-s0", "-q"], paced=True),
    ]


def also_tools(pairs):
    """Further Quillmere binaries given as NAME=PATH, each a tool of its own
    ("quillmere-NAME", shown as "Quillmere (NAME)"), run like the release build."""
    out = []
    for pair in pairs:
        name, sep, path = pair.partition("=")
        if not sep or not name or not path:
            sys.exit("--also wants NAME=PATH, not %r" % pair)
        binary = os.path.abspath(path)
        if not os.access(binary, os.X_OK):
            sys.exit("No Quillmere binary at %s (--also %s)" % (binary, pair))
        out.append(Tool("quillmere-" + name, "Quillmere (%s)" % name, binary, None, quillmere_argv))
    return out


def ensure_installed(chosen, install, real=()):
    """Installs the Debian packages that are missing (as root), or says how."""
    needed = {NGINX: "nginx"}
    for t in chosen:
        if t.package:
            needed[t.binary] = t.package
    for package, tree, _ in real:
        needed[tree] = package
    missing = sorted({pkg for path, pkg in needed.items()
                      if not (os.path.isdir(path) if pkg in {r[0] for r in real} else os.access(path, os.X_OK))})
    if not missing:
        return
    command = ["apt-get", "install", "-y", "-qq"] + missing
    if not install or os.geteuid() != 0:
        sys.exit("Missing Debian packages. Run as root:\n  apt-get update && %s" % " ".join(command))
    print("Installing: %s" % " ".join(missing), flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env, timeout=600)
    subprocess.run(command, check=True, env=env, timeout=1200)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Certificates:
    """A certificate authority and a server certificate for 127.0.0.1 (and
    localhost), made with the openssl command in the bench's work directory
    each time the bench starts, so no key outlives the run that uses it.
    P-256 keys, as most servers' certificates are now."""

    def __init__(self, work):
        self.dir = os.path.join(work, "tls")
        self.ca = os.path.join(self.dir, "ca.pem")
        self.cert = os.path.join(self.dir, "server.pem")
        self.key = os.path.join(self.dir, "server.key")

    def make(self):
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        d = lambda name: os.path.join(self.dir, name)  # noqa: E731
        with open(d("server.ext"), "w") as f:
            f.write("basicConstraints = critical, CA:FALSE\n"
                    "keyUsage = critical, digitalSignature\n"
                    "extendedKeyUsage = serverAuth\n"
                    "subjectAltName = IP:127.0.0.1, DNS:localhost\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        for command in (
                ["req", "-x509"] + ec + ["-keyout", d("ca.key"), "-out", self.ca, "-days", "2",
                                         "-subj", "/CN=Quillmere bench CA",
                                         "-addext", "basicConstraints=critical,CA:TRUE",
                                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                ["req", "-new"] + ec + ["-keyout", self.key, "-out", d("server.csr"), "-subj", "/CN=127.0.0.1"],
                ["x509", "-req", "-in", d("server.csr"), "-CA", self.ca, "-CAkey", d("ca.key"),
                 "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", d("server.ext")]):
            done = subprocess.run(["openssl"] + command, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=60)
            if done.returncode != 0:
                sys.exit("openssl %s failed:\n%s" % (command[0], done.stderr.decode(errors="replace")))
        return self


def end_process(process):
    """Ends a server the bench started, by its process id: SIGTERM, then
    SIGKILL after a bounded wait; reaped either way."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=NGINX_STOP_WAIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=NGINX_STOP_WAIT)


class Nginx:
    """Debian's nginx on 127.0.0.1 and a free port, serving root, in the
    foreground, with bench/peers/nginx.conf.in; stopped by its process id.
    Given certificates, it serves https instead of plain HTTP."""

    def __init__(self, root, prefix, tls=None, log_at_once=False):
        self.root = os.path.abspath(root)
        self.prefix = os.path.abspath(prefix)
        self.tls = tls
        # The timed runs have their requests logged in blocks and take them
        # with take_log; styled.py empties the log itself between tools, so
        # it has each line written at once.
        self.log_at_once = log_at_once
        self.process = None
        self.port = 0

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        with open(os.path.join(HERE, "nginx.conf.in")) as f:
            template = f.read()
        with open(os.path.join(self.prefix, "tls.conf"), "w") as f:
            if self.tls:
                f.write('ssl_certificate "%s";\nssl_certificate_key "%s";\n' % (self.tls.cert, self.tls.key))
                # What nginx offers by default since 1.23.4 (Debian's 1.22
                # leaves TLS 1.3 out).
                f.write("ssl_protocols TLSv1.2 TLSv1.3;\n")
        for _ in range(NGINX_LAUNCH_ATTEMPTS):
            port = free_port()
            config = (template.replace("@PREFIX@", self.prefix).replace("@ROOT@", self.root)
                      .replace("@PORT@", str(port)).replace("@SSL@", " ssl" if self.tls else "")
                      .replace("@LOG_BUFFER@", "" if self.log_at_once else " buffer=256k"))
            config_file = os.path.join(self.prefix, "nginx.conf")
            with open(config_file, "w") as f:
                f.write(config)
            pid_file = os.path.join(self.prefix, "nginx.pid")
            if os.path.exists(pid_file):
                os.remove(pid_file)
            error_log = os.path.join(self.prefix, "error.log")
            env = {k: v for k, v in os.environ.items() if k != "NGINX"}
            with open(os.path.join(self.prefix, "nginx.stderr"), "wb") as err:
                self.process = subprocess.Popen(
                    [NGINX, "-p", self.prefix + "/", "-c", config_file, "-e", error_log],
                    stdin=subprocess.DEVNULL, stdout=err, stderr=err, env=env, start_new_session=True)
            if self._ready(port, pid_file):
                self.port = port
                # What the probe of _ready left in the log is no tool's.
                self.take_log(os.path.join(self.prefix, "access-start.log"))
                return
            failed_bind = "bind() to 127.0.0.1:%d failed" % port in read(error_log)
            self.stop()
            if not failed_bind:
                break
        sys.exit("nginx did not start. Its error log:\n%s" % read(os.path.join(self.prefix, "error.log")))

    def _ready(self, port, pid_file):
        """True once nginx accepts connections on port; False when it ended or the wait is over."""
        deadline = time.monotonic() + NGINX_START_WAIT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if read(pid_file).strip() == str(self.process.pid):
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                        return True
                except OSError:
                    return False
            time.sleep(0.01)
        return False

    def url(self, path="/"):
        return "%s://127.0.0.1:%d%s" % ("https" if self.tls else "http", self.port, path)

    def access_log(self):
        return os.path.join(self.prefix, "access.log")

    def take_log(self, dest):
        """Moves every request logged since the last call into the file dest:
        the log is renamed, and nginx, told by SIGUSR1, writes the lines it
        still holds into it and opens a new log, whose appearance ends the
        (bounded) wait."""
        log = self.access_log()
        os.replace(log, dest)
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + NGINX_START_WAIT
        while not os.path.exists(log):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                sys.exit("nginx did not open a new access log. Its error log:\n%s"
                         % read(os.path.join(self.prefix, "error.log"))[-2000:])
            time.sleep(0.002)

    def stop(self):
        if self.process is not None:
            end_process(self.process)
        self.process = None


# The name-server modes of --resolver: "system" runs a tool as it is;
# "slow" and "none" run it in a mount namespace of its own whose
# /etc/resolv.conf names a loopback name server: one that answers every
# query "no such name" after --dns-delay seconds (slowdns.py), or one where
# nothing listens, so that every lookup fails at once. The bench's own
# names do not depend on it: the tools are given 127.0.0.1, and localhost
# is in /etc/hosts.
RESOLVERS = ("system", "slow", "none")
RESOLVER_LABELS = {"system": "", "slow": ", slow name server", "none": ", no name server"}
DNS_START_WAIT = 10.0


def address_free(address, port=53):
    """True when nothing listens for UDP on address:port (binding it succeeds)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind((address, port))
            return True
        except OSError:
            return False


class SlowNameServer:
    """slowdns.py on a loopback address, logging every query it gets; stopped by its process id."""

    def __init__(self, address, delay, prefix):
        self.address = address
        self.delay = delay
        self.log = os.path.join(prefix, "queries.log")
        self.prefix = prefix
        self.process = None

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        open(self.log, "w").close()
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "slowdns.py"), "--address", self.address,
             "--delay", str(self.delay), "--log", self.log],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        ready, _, _ = select.select([self.process.stdout], [], [], DNS_START_WAIT)
        line = self.process.stdout.readline().decode(errors="replace") if ready else ""
        if line.strip() != "ready":
            rest = "" if self.process.poll() is None else self.process.stdout.read().decode(errors="replace")
            self.stop()
            sys.exit("the slow name server did not start on %s:53 (as root?): %s%s" % (self.address, line, rest))

    def queries(self):
        """Every query logged so far, as "NAME TYPE" lines."""
        return read(self.log).splitlines()

    def stop(self):
        if self.process is None:
            return
        end_process(self.process)
        self.process.stdout.close()
        self.process = None


def resolver_files(work, args):
    """{mode: the resolv.conf a tool is given, or None for the machine's own} of every mode asked for."""
    files = {}
    for mode in args.resolver:
        if mode == "system":
            files[mode] = None
            continue
        address = args.dns_address if mode == "slow" else args.dns_none_address
        if mode == "none" and not address_free(address):
            sys.exit("--dns-none-address %s: something listens on port 53 there" % address)
        files[mode] = os.path.join(work, "resolv-%s.conf" % mode)
        with open(files[mode], "w") as f:
            # One try, and a time-out above the delay: every lookup costs
            # the delay once, as a slow name server's would.
            f.write("nameserver %s\noptions timeout:%d attempts:1\n" % (address, max(2, int(args.dns_delay) + 2)))
    return files


def read(name):
    try:
        with open(name, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Measure:
    def __init__(self, status, wall, user, system, rss_kb, timed_out):
        self.status = status
        self.wall = wall
        self.user = user
        self.system = system
        self.cpu = user + system
        self.rss_mb = rss_kb / 1024.0
        self.timed_out = timed_out


def launcher(work):
    """The small launcher that measures each run (measure.c), built once with cc."""
    source = os.path.join(HERE, "measure.c")
    binary = os.path.join(work, "measure")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", binary, source], check=True, timeout=120)
    return binary


def measure(launch, argv, cwd, env, output_name, limit, resolv=None, cpus=None):
    """Runs argv to its end through the launcher, which reports its wall
    time, CPU time and peak RSS, and kills it by its process id after limit
    seconds; with resolv, in a mount namespace where that file is its
    /etc/resolv.conf; with cpus (a list as taskset -c takes it), on those
    CPUs alone. Should the launcher itself hang, its process group is
    killed a little later."""
    result_name = output_name + ".measure"
    private = (["--resolv", resolv] if resolv else []) + (["--cpus", cpus] if cpus else [])
    with open(output_name, "wb") as out:
        process = subprocess.Popen([launch] + private + [result_name, str(int(limit))] + argv, cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    try:
        process.wait(timeout=limit + LAUNCHER_GRACE)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=LAUNCHER_GRACE)
        sys.exit("the launcher did not end after %d s: %s" % (limit + LAUNCHER_GRACE, " ".join(argv)))
    fields = read(result_name).split()
    if process.returncode != 0 or len(fields) != 6:
        sys.exit("the launcher failed on %s:\n%s" % (" ".join(argv), read(output_name)[-2000:]))
    return Measure(int(fields[0]), float(fields[1]), float(fields[2]), float(fields[3]), int(fields[4]),
                   fields[5] == "1")


# What nginx answers a request sent in plain HTTP to its TLS port: a tool
# that saved it did not speak TLS at all.
PLAIN_TO_TLS = b"The plain HTTP request was sent to HTTPS port"


def plain_http_to_tls(mirror):
    """True when a file of the mirror is nginx's answer to plain HTTP on its TLS port."""
    for here, _, names in os.walk(mirror):
        for name in names:
            full = os.path.join(here, name)
            try:
                if os.path.getsize(full) < 4096:
                    with open(full, "rb") as f:
                        if PLAIN_TO_TLS in f.read():
                            return True
            except OSError:
                pass
    return False


def run_one(tool, nginx, site, run_dir, launch, limit, resolv=None, cpus=None, keep=False):
    """One mirror by one tool into a fresh run_dir: its measure, its check,
    whether it sent plain HTTP to a TLS port, and the requests nginx
    logged meanwhile (see requests_in). With keep, that log and the
    output are kept as they are; otherwise the log is removed and a large
    output compressed."""
    if os.path.exists(run_dir):
        shutil.rmtree(run_dir)
    mirror = os.path.join(run_dir, "mirror")
    home = os.path.join(run_dir, "home")
    for d in (mirror, home, os.path.join(run_dir, "etc")):
        os.makedirs(d)
    # An empty home and ETC: no tool reads a user's own settings.
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "ETC": os.path.join(run_dir, "etc"), "LANG": "C"}
    argv = tool.argv(tool, nginx.url("/"), run_dir, mirror, nginx.tls.ca if nginx.tls else None)
    output = os.path.join(run_dir, "output.txt")
    m = measure(launch, argv, mirror, env, output, limit, resolv, cpus)
    if not keep and os.path.getsize(output) > OUTPUT_KEPT_PLAIN:
        pack(output)
    log = os.path.join(run_dir, "access.log")
    nginx.take_log(log)
    asked = requests_in(log)
    with open(os.path.join(run_dir, "requests.txt"), "w") as f:
        f.write("".join("%s %d\n" % item for item in sorted(asked.items())))
    if not keep:
        os.remove(log)
    findings = check.check_mirror(site, host_dir(mirror, nginx.port), ["127.0.0.1:%d" % nginx.port])
    plain = bool(nginx.tls) and not findings.complete and plain_http_to_tls(mirror)
    with open(os.path.join(run_dir, "check.txt"), "w") as f:
        check.report(findings, f)
        if plain:
            f.write("plain HTTP sent to the TLS port\n")
    return m, findings, plain, asked


# A tool's output larger than this is kept compressed (output.txt.gz): a
# line or more a file, wget2's output is 170 MB at 50,000 pages.
OUTPUT_KEPT_PLAIN = 1 << 20


def pack(name):
    """Replaces the file name by name.gz (fast compression: text shrinks about tenfold)."""
    with open(name, "rb") as src, gzip.open(name + ".gz", "wb", compresslevel=1) as dst:
        shutil.copyfileobj(src, dst, 1 << 20)
    os.remove(name)


# robots.txt is asked for by some tools and not by others (Wget is told
# robots=off); it is no file of the mirror, so it is counted apart.
ROBOTS = "robots.txt"


def requests_in(log):
    """{method: requests} of an access log in the bench's format ('"GET /path
    HTTP/1.0" 200'), robots.txt counted under ROBOTS instead; a line that
    is no request (a connection closed before one) under "other"."""
    counts = {}
    with open(log, "rb") as f:
        for line in f:
            request = line.decode("latin-1").rsplit(" ", 1)[0].strip('"').split(" ")
            method = request[0] if len(request) == 3 else "other"
            if method != "other" and request[1].split("?", 1)[0] == "/" + ROBOTS:
                method = ROBOTS
            counts[method] = counts.get(method, 0) + 1
    return counts


def cpu_list(text):
    """The CPUs of a list as taskset -c takes it ("0,1", "0-3,8"), sorted;
    ValueError when the text is none."""
    cpus = set()
    for part in text.split(","):
        first, dash, last = part.partition("-")
        if not first.isdigit() or (dash and not last.isdigit()):
            raise ValueError(text)
        low, high = int(first), int(last) if dash else int(first)
        if high < low:
            raise ValueError(text)
        cpus.update(range(low, high + 1))
    return sorted(cpus)


def cpu_text(cpus):
    """Sorted CPUs written as taskset -c takes them: 0-3,8."""
    parts = []
    for cpu in cpus:
        if parts and parts[-1][1] == cpu - 1:
            parts[-1][1] = cpu
        else:
            parts.append([cpu, cpu])
    return ",".join("%d" % a if a == b else "%d%s%d" % (a, "," if b == a + 1 else "-", b) for a, b in parts)


# What a generated site takes on disk per page, its images and directories
# included (28 MB at 2,000 pages on ext4); a tool's mirror of it as much.
SITE_BYTES_PER_PAGE = 15 * 1024
# Free space left over whatever the bench writes: output, logs, results.
DISK_MARGIN = 1 << 30


def tree_bytes(root):
    """The bytes the files below root take on disk."""
    total = 0
    for here, _, names in os.walk(root):
        for name in names:
            try:
                total += os.stat(os.path.join(here, name)).st_blocks * 512
            except OSError:
                pass
    return total


def check_disk(args, work, tools_run):
    """Stops before anything is written when the work directory's file
    system cannot hold the sites still to be made and the mirrors: one at a
    time, as each is removed after its check, or all of them with --keep
    (50,000 pages make about 700 MB a mirror)."""
    sites_made, mirrors = 0, []
    for pages in args.pages:
        size = pages * SITE_BYTES_PER_PAGE
        if not os.path.exists(os.path.join(work, "site-%d-seed%d.done" % (pages, args.seed))):
            sites_made += size
        mirrors += [size] * (2 if args.tls else 1) * tools_run * args.runs
    for name in args.real:
        size = tree_bytes(REAL_SITES[name][1])
        if not os.path.exists(os.path.join(work, "site-%s.done" % name)):
            sites_made += size
        mirrors += [size] * len(args.resolver) * tools_run * args.runs
    needed = sites_made + (sum(mirrors) if args.keep else max(mirrors, default=0)) + DISK_MARGIN
    free = shutil.disk_usage(work).free
    if free < needed:
        sys.exit("%s has %.1f GB free; this bench needs about %.1f GB (%s). Choose another --work%s."
                 % (work, free / 1e9, needed / 1e9,
                    "every mirror kept" if args.keep else "one mirror at a time",
                    " or leave out --keep" if args.keep else ""))


def site_for(work, pages, seed):
    """The generated site of that size, made once and kept in work."""
    root = os.path.join(work, "site-%d-seed%d" % (pages, seed))
    done = root + ".done"
    if not os.path.exists(done):
        if os.path.exists(root):
            shutil.rmtree(root)
        print("Making the %d-page site in %s (once)" % (pages, root), flush=True)
        sitegen.generate(root, pages, seed)
        with open(done, "w") as f:
            f.write("%d pages, seed %d\n" % (pages, seed))
    return root


# Real sites, from Debian's packages: the name given to --real, the package,
# the tree it installs, and the label of the table's rows.
REAL_SITES = {
    "python-manual": ("python3.11-doc", "/usr/share/doc/python3.11/html", "Python manual"),
}


def real_site_for(work, name):
    """A copy of the real site's tree in work, its links to other packages'
    files (scripts, style sheets) followed, so that nginx serves it whole."""
    package, tree, _ = REAL_SITES[name]
    root = os.path.join(work, "site-" + name)
    done = root + ".done"
    if not os.path.exists(done):
        if not os.path.isdir(tree):
            sys.exit("No %s: install Debian's package %s" % (tree, package))
        if os.path.exists(root):
            shutil.rmtree(root)
        # A link that leads nowhere is left out. (copytree's own
        # ignore_dangling_symlinks looks for a relative link's target from
        # the current directory instead of the link's, and so left out the
        # manual's jquery.js and underscore.js, which lead to other packages.)
        def dangling(directory, names):
            return [n for n in names if not os.path.exists(os.path.join(directory, n))]
        shutil.copytree(tree, root, symlinks=False, ignore=dangling)
        with open(done, "w") as f:
            f.write("%s from %s\n" % (name, tree))
    return root


class Variant:
    """One way a site is run, with its own rows: its label in the table (the
    pages, or the real site's name; " https" after the pages over TLS, the
    resolver mode after the name), TLS or not, and the resolver mode."""

    def __init__(self, label, tls=False, resolver="system"):
        self.label = label
        self.tls = tls
        self.resolver = resolver


class SiteRun:
    """One site as the bench runs it: its tree, its nginx directory, the time
    limit of one mirror, and its variants, which take turns within each
    repetition so that they meet the same spells of the host."""

    def __init__(self, root, nginx_dir, limit, variants):
        self.root = root
        self.nginx_dir = nginx_dir
        self.limit = limit
        self.variants = variants


def sites(args, work):
    """Every site to run: each size over plain HTTP (and over https with
    --tls), then each real site under every resolver mode asked for."""
    out = []
    for pages in args.pages:
        variants = [Variant(pages)] + ([Variant("%d https" % pages, tls=True)] if args.tls else [])
        out.append(SiteRun(site_for(work, pages, args.seed), "nginx-%d" % pages, args.timeout or 60 + pages * 0.05,
                           variants))
    for name in args.real:
        label = REAL_SITES[name][2]
        out.append(SiteRun(real_site_for(work, name), "nginx-" + name, args.timeout or 120,
                           [Variant(label + RESOLVER_LABELS[mode], resolver=mode) for mode in args.resolver]))
    return out


def print_run(rep, tool, m, f, limit, plain, lookups, requests):
    print("  run %d %-24s wall %7.3f s  cpu %7.3f s  rss %6.1f MB  saved %d/%d  requests %d  "
          "links %d/%d%s%s%s%s" % (rep, tool.label, m.wall, m.cpu, m.rss_mb, f.saved,
                                   f.pages + f.images, requests, f.resolving, f.links,
                                   "  complete" if f.complete else "  INCOMPLETE",
                                   "  STOPPED AT %d s" % limit if m.timed_out else
                                   ("  exit %d" % m.status if m.status else ""),
                                   "  PLAIN HTTP SENT TO THE TLS PORT" if plain else "",
                                   "  lookups %d" % lookups if lookups is not None else ""), flush=True)


def bench(args, chosen):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    check_disk(args, work, len(chosen))
    launch = launcher(work)
    all_sites = sites(args, work)
    variants = [v for site in all_sites for v in site.variants]
    tls = Certificates(work).make() if any(v.tls for v in variants) else None
    resolv = resolver_files(work, args) if any(v.resolver != "system" for v in variants) else {}
    dns = None
    if "slow" in resolv:
        dns = SlowNameServer(args.dns_address, args.dns_delay, os.path.join(work, "slowdns"))
        dns.start()
    results = []
    try:
        for site in all_sites:
            results += bench_site(args, chosen, site, launch, tls, resolv, dns)
    finally:
        if dns:
            dns.stop()
    return results


def bench_site(args, chosen, site, launch, tls, resolv, dns):
    """Every repetition of every tool on one site, with one nginx for plain
    HTTP and, when a variant wants it, one for https."""
    servers = {}
    try:
        for secure in sorted({v.tls for v in site.variants}):
            servers[secure] = Nginx(site.root, os.path.join(work_of(args), site.nginx_dir + ("-https" if secure else "")),
                                    tls if secure else None)
            servers[secure].start()
        for v in site.variants:
            print("%s%s on %s" % (v.label, " pages" if isinstance(v.label, int) else "", servers[v.tls].url()),
                  flush=True)
        results = []
        for rep in range(args.runs):
            results += bench_round(args, chosen, site, servers, rep, launch, resolv, dns)
        return results
    finally:
        for server in servers.values():
            server.stop()


def bench_round(args, chosen, site, servers, rep, launch, resolv, dns):
    """Repetition rep of every tool under each variant of one site in turn;
    both orders rotated by the repetition."""
    results = []
    variants = site.variants[rep % len(site.variants):] + site.variants[:rep % len(site.variants)]
    order = chosen[rep % len(chosen):] + chosen[:rep % len(chosen)]
    for v in variants:
        for tool in order:
            run_dir = os.path.join(work_of(args), "runs", str(v.label), tool.name, str(rep + 1))
            tool_limit = min(site.limit, args.paced_limit) if tool.paced else site.limit
            before = len(dns.queries()) if dns and v.resolver == "slow" else None
            m, f, plain, requests = run_one(tool, servers[v.tls], site.root, run_dir, launch, tool_limit,
                                         resolv.get(v.resolver), args.cpus, args.keep)
            asked = dns.queries()[before:] if before is not None else None
            if asked is not None:
                with open(os.path.join(run_dir, "lookups.txt"), "w") as out:
                    out.write("".join(line + "\n" for line in asked))
            results.append({
                "pages": v.label, "tool": tool.name, "label": tool.label, "run": rep + 1,
                "status": m.status, "timed_out": m.timed_out, "wall": m.wall, "user": m.user,
                "system": m.system, "cpu": m.cpu, "rss_mb": m.rss_mb,
                "site_files": f.pages + f.images, "saved": f.saved, "links": f.links,
                "resolving": f.resolving, "missing": len(f.missing), "differing": len(f.differing),
                "broken": len(f.broken), "wrong": len(f.wrong), "complete": f.complete,
                "run_dir": run_dir, "scheme": "https" if v.tls else "http", "site": site_name(v),
                "resolver": v.resolver, "plain_to_tls": plain,
                "lookups": len(asked) if asked is not None else None,
                "lookup_names": len({line.split(" ")[0] for line in asked}) if asked is not None else None,
                "requests": sum(n for method, n in requests.items() if method != ROBOTS),
                "head": requests.get("HEAD", 0), "robots": requests.get(ROBOTS, 0), "methods": requests,
                "cpus": args.cpus or cpu_text(sorted(os.sched_getaffinity(0))),
                "nginx_cpus": cpu_text(sorted(os.sched_getaffinity(0))),
            })
            print_run(rep + 1, tool, m, f, tool_limit, plain, results[-1]["lookups"], results[-1]["requests"])
            if not args.keep:
                shutil.rmtree(os.path.join(run_dir, "mirror"), ignore_errors=True)
    return results


def site_name(v):
    """The site a variant's rows are of, shared by all its variants: the
    pages, or the real site's name."""
    label = str(v.label)
    if v.tls:
        return label[:-len(" https")]
    suffix = RESOLVER_LABELS[v.resolver]
    return label[:-len(suffix)] if suffix else label


def work_of(args):
    return os.path.abspath(args.work)


def summarise(results):
    """The median of each tool at each size, in the order the tools were given."""
    rows = []
    seen = []
    for r in results:
        key = (r["pages"], r["tool"])
        if key not in seen:
            seen.append(key)
    for pages, tool in seen:
        runs = [r for r in results if r["pages"] == pages and r["tool"] == tool]
        med = lambda k: statistics.median(r[k] for r in runs)  # noqa: E731
        # User and system time of the run whose CPU time is the median, so
        # that the two add up to the CPU time shown.
        middle = sorted(runs, key=lambda r: r["cpu"])[(len(runs) - 1) // 2]
        rows.append({
            "pages": pages, "tool": tool, "label": runs[0]["label"], "runs": len(runs),
            "wall": med("wall"), "cpu": med("cpu"), "user": middle["user"], "system": middle["system"],
            "wall_range": (min(r["wall"] for r in runs), max(r["wall"] for r in runs)),
            "rss_mb": med("rss_mb"), "saved": med("saved"), "site_files": runs[0]["site_files"],
            "share": statistics.median(r["resolving"] / r["links"] if r["links"] else 0.0 for r in runs),
            "complete": sum(1 for r in runs if r["complete"]),
            "stopped": sum(1 for r in runs if r["timed_out"]),
            "failed": sum(1 for r in runs if r["status"] != 0 and not r["timed_out"]),
            # Written by the bench since https and the resolver modes came;
            # an older --json file has none of them.
            "scheme": runs[0].get("scheme", "http"), "site": runs[0].get("site", str(pages)),
            "resolver": runs[0].get("resolver", "system"),
            "plain_to_tls": sum(1 for r in runs if r.get("plain_to_tls")),
            "lookups": median_of(runs, "lookups"), "lookup_names": median_of(runs, "lookup_names"),
            # Since the requests are counted and the CPUs chosen.
            "requests": median_of(runs, "requests"), "head": median_of(runs, "head"),
            "cpus": runs[0].get("cpus"), "nginx_cpus": runs[0].get("nginx_cpus"),
        })
    return rows


def median_of(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def cpus_line(rows):
    """Which CPUs the tools and nginx ran on, as the runs recorded it."""
    pairs = list(dict.fromkeys((r["cpus"], r["nginx_cpus"]) for r in rows if r.get("cpus")))
    if not pairs:
        return []
    return ["; ".join("Tools on CPUs %s, nginx on CPUs %s" % pair for pair in pairs) + ".", ""]


def markdown(rows):
    out = cpus_line(rows) + [
        "| pages | tool | wall s (range) | CPU s (user+sys) | wall / Wget | CPU / Wget | peak RSS MB | "
        "saved / site files | requests (HEAD) | local links resolving | complete runs |",
        "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        wget = next((w for w in rows if w["pages"] == r["pages"] and w["tool"] == "wget"), None)
        ratio = lambda k: "%.2f" % (r[k] / wget[k]) if wget and wget[k] else "-"  # noqa: E731
        wall = "%.3f" % r["wall"]
        if r["runs"] > 1:
            wall += " (%.2f-%.2f)" % r["wall_range"]
        if r["stopped"]:
            # A run stopped at its limit has no wall time of its own, only a bound.
            wall = "> %.0f (%d stopped)" % (r["wall"] - 0.5, r["stopped"])
        notes = "".join([", %d exited non-zero" % r["failed"] if r["failed"] else "",
                         ", %d sent plain HTTP to the TLS port" % r["plain_to_tls"] if r["plain_to_tls"] else ""])
        # Neither a stopped run nor a mirror of nginx's complaint has a time to compare.
        void = r["stopped"] or r["plain_to_tls"]
        asked = "-" if r.get("requests") is None else "%g (%g)" % (r["requests"], r["head"])
        out.append("| %s | %s | %s | %.3f (%.3f+%.3f) | %s | %s | %.1f | %g / %d | %s | %.1f %% | %d of %d%s |" % (
            r["pages"], r["label"], wall, r["cpu"], r["user"], r["system"],
            "-" if void else ratio("wall"), "-" if void else ratio("cpu"),
            r["rss_mb"], r["saved"], r["site_files"], asked, 100.0 * r["share"], r["complete"], r["runs"], notes))
    sizes = sorted({r["pages"] for r in rows if isinstance(r["pages"], int)})
    if len(sizes) >= 2:
        small, large = sizes[0], sizes[-1]
        out += ["", "| tool | wall %d / %d | CPU %d / %d | RSS %d / %d |" % (large, small, large, small, large, small),
                "|---|---:|---:|---:|"]
        for r in rows:
            if r["pages"] != small:
                continue
            big = next((b for b in rows if b["pages"] == large and b["tool"] == r["tool"]), None)
            if big and not (big["stopped"] or r["stopped"]):
                out.append("| %s | %.2f | %.2f | %.2f |" % (r["label"], big["wall"] / r["wall"],
                                                            big["cpu"] / r["cpu"] if r["cpu"] else 0.0,
                                                            big["rss_mb"] / r["rss_mb"]))
    out += targets_table(rows) + tls_table(rows) + resolver_table(rows)
    return "\n".join(out) + "\n"


# The figures Quillmere is held to, each measured in the same run as its
# peer: (the figure, its target, and the figure of a row among the rows of
# its site as (value, text), or None when there is nothing to compare).
def peer_ratio(key, peer):
    def figure(r, site_rows):
        base = next((p for p in site_rows if p["tool"] == peer and fair(p, site_rows)), None)
        return (r[key] / base[key], None) if base and base[key] else None
    return figure


def fair(r, site_rows):
    """A row whose figures can be held to a target: no run stopped or sent
    plain HTTP to a TLS port, and nine tenths at least of what the most
    thorough tool saved of the site. Not of the site's files: a real site
    holds files that no page links to (the Python manual's _sources)."""
    most = max(p["saved"] for p in site_rows)
    return not (r["stopped"] or r["plain_to_tls"]) and r["saved"] >= 0.9 * most


def requests_per_file(r, _):
    if r.get("requests") is None or not r["saved"]:
        return None
    ratio = r["requests"] / r["saved"]
    return ratio, "%.2f (%g / %g)" % (ratio, r["requests"], r["saved"])


TARGETS = (
    ("wall / wget2 (default threads)", 0.75, peer_ratio("wall", "wget2")),
    ("CPU / Wget", 0.40, peer_ratio("cpu", "wget")),
    ("peak RSS / Wget", 0.8, peer_ratio("rss_mb", "wget")),
    ("requests (robots.txt aside) / files saved", 1.00, requests_per_file),
)
# Wall time per page at the largest generated size over that at the smallest.
TARGET_SCALING = 1.15
# The builds the targets are for: the bench's defaults (HTTP/1.0), and
# persistent connections; a column set each.
TARGET_TOOLS = (("quillmere", "Quillmere"), ("quillmere-keepalive", "keepalive"))


def judged(figure, target):
    """A figure beside its target's verdict: "0.62 met", "1.10 not met", or "-"."""
    if figure is None:
        return "-"
    value, text = figure
    return "%s %s" % (text or "%.2f" % value, "met" if value <= target + 1e-9 else "not met")


def targets_table(rows):
    """The targets, a figure a line, for each site run over plain HTTP with
    the machine's resolver: a column set for Quillmere with the bench's
    defaults and one for it with keepalive, each where it ran; the last line
    is the scaling, in the column of the largest size."""
    plain = [r for r in rows if r["scheme"] == "http" and r["resolver"] == "system"]
    columns = [(tool, name, site) for tool, name in TARGET_TOOLS
               for site in dict.fromkeys(r["pages"] for r in plain if r["tool"] == tool)]
    if not columns:
        return []
    site_rows = lambda site: [p for p in plain if p["pages"] == site]  # noqa: E731
    row_of = lambda tool, site: next((r for r in site_rows(site) if r["tool"] == tool  # noqa: E731
                                      and fair(r, site_rows(site))), None)
    head = ["%s, %s" % (name, "%s pages" % site if isinstance(site, int) else site) for _, name, site in columns]
    out = ["", "| figure | target | %s |" % " | ".join(head), "|---|---:|" + "---:|" * len(columns)]
    for name, target, figure in TARGETS:
        cells = []
        for tool, _, site in columns:
            r = row_of(tool, site)
            cells.append(judged(figure(r, site_rows(site)) if r else None, target))
        out.append("| %s | ≤ %.2f | %s |" % (name, target, " | ".join(cells)))
    sizes = sorted({site for _, _, site in columns if isinstance(site, int)})
    if len(sizes) >= 2:
        small, large = sizes[0], sizes[-1]
        cells = []
        for tool, _, site in columns:
            a, b = row_of(tool, small), row_of(tool, large)
            ok = site == large and a and b and a["wall"]
            cells.append(judged(((b["wall"] / large) / (a["wall"] / small), None) if ok else None, TARGET_SCALING))
        out.append("| wall per page, %d / %d pages | ≤ %.2f | %s |" % (large, small, TARGET_SCALING,
                                                                      " | ".join(cells)))
    return out


def comparable(r):
    """A row whose figures mean what they say: no run stopped, none a mirror of
    nginx's answer to plain HTTP, and most of the site saved."""
    return not (r["stopped"] or r["plain_to_tls"]) and r["saved"] >= 0.9 * r["site_files"]


def tls_table(rows):
    """The https rows against Wget's and wget2's over the same TLS nginx, and
    against the same tool over plain HTTP at the same size."""
    https = [r for r in rows if r["scheme"] == "https"]
    if not https:
        return []
    out = ["", "| pages | tool | wall / Wget | CPU / Wget | RSS / Wget | wall / wget2 | CPU / wget2 | "
               "RSS / wget2 | wall, https / http |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in https:
        if not comparable(r):
            why = ("sent plain HTTP to the TLS port: this build has no TLS" if r["plain_to_tls"] else
                   "stopped at its limit" if r["stopped"] else
                   "saved %g of %d files" % (r["saved"], r["site_files"]))
            out.append("| %s | %s | %s |  |  |  |  |  |  |" % (r["pages"], r["label"], why))
            continue
        same = lambda tool: next((p for p in rows if p["pages"] == r["pages"] and p["tool"] == tool  # noqa: E731
                                  and comparable(p)), None)
        plain = next((p for p in rows if p["scheme"] == "http" and p["site"] == r["site"]
                      and p["tool"] == r["tool"] and p["resolver"] == "system"), None)
        cells = []
        for peer in ("wget", "wget2"):
            base = same(peer)
            cells += ["%.2f" % (r[k] / base[k]) if base and base[k] else "-" for k in ("wall", "cpu", "rss_mb")]
        cells.append("%.2f" % (r["wall"] / plain["wall"]) if plain and comparable(plain) else "-")
        out.append("| %s | %s | %s |" % (r["pages"], r["label"], " | ".join(cells)))
    return out


def resolver_table(rows):
    """Each tool's wall time on a real site under each resolver mode, the
    ratio slow / none, and the lookups that reached the slow name server."""
    modes = [m for m in RESOLVERS if m != "system" and any(r["resolver"] == m for r in rows)]
    if not modes:
        return []
    elsewhere = {r["site"] for r in rows if r["resolver"] != "system"}
    if any(r["resolver"] == "system" and r["site"] in elsewhere for r in rows):
        modes.insert(0, "system")
    heads = {"system": "wall s, the machine's resolver", "slow": "wall s, slow name server",
             "none": "wall s, no name server"}
    out = ["", "| site | tool | %s |%s lookups at the slow server (names) |" % (
        " | ".join(heads[m] for m in modes), " slow / none |" if {"slow", "none"} <= set(modes) else ""),
        "|---|---|" + "---:|" * (len(modes) + ({"slow", "none"} <= set(modes)) + 1)]
    keys = []
    for r in rows:
        if r["resolver"] != "system" and (r["site"], r["tool"]) not in keys:
            keys.append((r["site"], r["tool"]))
    for site, tool in keys:
        row = {r["resolver"]: r for r in rows if r["site"] == site and r["tool"] == tool}
        wall = lambda m: ("> %.0f" % (row[m]["wall"] - 0.5) if row[m]["stopped"] else  # noqa: E731
                          "%.3f" % row[m]["wall"]) if m in row else "-"
        cells = [wall(m) for m in modes]
        if {"slow", "none"} <= set(modes):
            slow, none = row.get("slow"), row.get("none")
            cells.append("%.2f" % (slow["wall"] / none["wall"])
                         if slow and none and not (slow["stopped"] or none["stopped"]) and none["wall"] else "-")
        slow = row.get("slow")
        cells.append("%g (%g)" % (slow["lookups"], slow["lookup_names"])
                     if slow and slow["lookups"] is not None else "-")
        label = next(r["label"] for r in rows if r["tool"] == tool)
        out.append("| %s | %s | %s |" % (site, label, " | ".join(cells)))
    return out


def ipv4_loopback(text):
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        return False
    return address.version == 4 and address.is_loopback


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, nargs="*", default=[2000, 8000],
                        help="site sizes (default 2000 8000; 50000 is the large one, its site about 700 MB; "
                             "none, with --real, for the real sites alone)")
    parser.add_argument("--runs", type=int, default=3, help="repetitions of each tool at each size (default 3)")
    parser.add_argument("--quick", action="store_true", help="200 pages, one run: to try the benchmark")
    parser.add_argument("--tools", default="quillmere,wget,wget2,wget2-1,httrack",
                        help="comma-separated, of: quillmere, quillmere-keepalive, wget, wget2, wget2-1, httrack")
    parser.add_argument("--quillmere", default=os.path.join(REPO, "build", "release", "quillmere"),
                        help="the Quillmere binary (default: the release build)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="a further Quillmere binary to run beside the others, its row labelled "
                             "\"Quillmere (NAME)\" (repeatable)")
    parser.add_argument("--real", nargs="*", default=[], choices=sorted(REAL_SITES),
                        help="real sites to run as well, from Debian's packages (python-manual: python3.11-doc)")
    parser.add_argument("--tls", action="store_true",
                        help="mirror each size over https as well, from the same nginx serving TLS with a "
                             "certificate authority made for the run")
    parser.add_argument("--resolver", nargs="+", default=["system"], choices=RESOLVERS,
                        help="name-server modes the real sites are run under, each in turn: system (the "
                             "machine's), slow (a loopback one answering every query late, as root), "
                             "none (a loopback address where nothing answers); default system")
    parser.add_argument("--dns-delay", type=float, default=0.3,
                        help="seconds the slow name server waits before each answer (default 0.3)")
    parser.add_argument("--dns-address", default="127.0.0.2", help="the slow name server's address (default 127.0.0.2)")
    parser.add_argument("--dns-none-address", default="127.0.0.3",
                        help="the address named when there is no name server (default 127.0.0.3)")
    parser.add_argument("--cpus", metavar="LIST",
                        help="run every tool on these CPUs alone, as taskset -c LIST does (\"0,1\" for a "
                             "two-CPU machine); nginx stays on the CPUs this script runs on")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--work", default=os.path.join(REPO, "build", "bench-peers"),
                        help="sites, runs and results (default build/bench-peers)")
    parser.add_argument("--timeout", type=float, default=0,
                        help="seconds before one mirror is stopped (default 60 + 0.05 per page)")
    parser.add_argument("--paced-limit", type=float, default=60,
                        help="seconds before a run of a tool that paces itself (HTTrack) is stopped (default 60)")
    parser.add_argument("--keep", action="store_true", help="keep every mirror, not only its logs and check")
    parser.add_argument("--no-install", action="store_true", help="never install a missing package")
    parser.add_argument("--markdown", help="also write the table to this file")
    parser.add_argument("--json", help="also write every run's figures to this file")
    parser.add_argument("--table-from", metavar="JSON", help="print the table of an earlier run's --json file, run nothing")
    args = parser.parse_args(argv)
    if args.table_from:
        with open(args.table_from) as f:
            print(markdown(summarise(json.load(f))), end="")
        return 0
    if args.quick:
        args.pages, args.runs = [200], 1
    if args.runs < 1 or any(p < 1 for p in args.pages):
        parser.error("--runs and --pages must be positive")
    if not args.pages and not args.real:
        parser.error("nothing to run: no --pages and no --real")
    args.resolver = tuple(dict.fromkeys(args.resolver))
    if args.resolver != ("system",) and not args.real:
        parser.error("--resolver applies to the real sites: name one with --real")
    for name in ("dns_address", "dns_none_address"):
        if not ipv4_loopback(getattr(args, name)):
            parser.error("--%s must be an IPv4 loopback address" % name.replace("_", "-"))
    if args.dns_address == args.dns_none_address:
        parser.error("--dns-address and --dns-none-address must differ")
    if args.dns_delay < 0:
        parser.error("--dns-delay must not be negative")
    if args.cpus is not None:
        try:
            cpus = cpu_list(args.cpus)
        except ValueError:
            parser.error("--cpus wants a CPU list such as 0,1 or 0-3, not %r" % args.cpus)
        if cpus[-1] >= (os.cpu_count() or 1):
            parser.error("--cpus %s: this machine has CPUs 0 to %d" % (args.cpus, (os.cpu_count() or 1) - 1))
        args.cpus = cpu_text(cpus)
    known = {t.name: t for t in tools(os.path.abspath(args.quillmere))}
    names = [n.strip() for n in args.tools.split(",") if n.strip()]
    unknown = [n for n in names if n not in known]
    if unknown or not names:
        parser.error("unknown tool(s) %s; choose from %s" % (", ".join(unknown), ", ".join(known)))
    chosen = [known[n] for n in names]
    extra = also_tools(args.also)
    taken = {t.name for t in chosen}
    for t in extra:
        if t.name in taken:
            parser.error("--also %s is given twice" % t.name[len("quillmere-"):])
        taken.add(t.name)
    chosen += extra
    if {"quillmere", "quillmere-keepalive"} & set(names) and not os.access(known["quillmere"].binary, os.X_OK):
        sys.exit("No Quillmere binary at %s: build it with cmake --preset release && "
                 "cmake --build --preset release" % known["quillmere"].binary)
    ensure_installed(chosen, not args.no_install, [REAL_SITES[n] for n in args.real])

    results = bench(args, chosen)
    table = markdown(summarise(results))
    print()
    print(table, end="")
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(table)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, sort_keys=True)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
