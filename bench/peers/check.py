#!/usr/bin/env python3
"""The check of a mirror of the benchmark's site.

A mirror passes when it is complete and can be browsed offline:
  - every file of the site (pages and images) is saved under the same path;
  - every file that is not HTML is byte-identical with the site's;
  - every local link of every saved HTML page resolves offline, by the rule
    of tests/support/site.cpp (brokenLocalLinks): the attributes href, src
    and background (action is meant to reach its server), the fragment
    dropped, must name a regular file relative to their page. A path from
    the server's root ("/...") counts as broken, and so does an absolute URL
    naming the mirrored host; an absolute URL of another host is a link the
    tool chose not to follow and is not counted;
  - and every rewritten link still leads where the site's link led: the
    n-th reference of a saved page resolves to the file that the n-th
    reference of the site's page named (a directory's "/" naming its
    index.html). A mirror whose links all resolve, but to the wrong pages,
    is not a mirror of the site.

check_mirror() returns the findings; report() writes them as plain lines,
one problem a line, and a summary that scripts and tests can compare.

    python3 check.py --site SITE --mirror HOSTDIR --host 127.0.0.1:PORT
exits 0 when the mirror passes, 1 when it does not.
"""

import argparse
import os
import posixpath
import re
import sys

# The same attribute rule as tests/support/site.cpp's attributes().
ATTRIBUTE = re.compile(r"""\b(href|src|action|background)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)""", re.IGNORECASE)


def files_below(root):
    """Every regular file below root, as sorted '/'-separated paths relative to it."""
    out = []
    for here, _, names in os.walk(root):
        for name in names:
            full = os.path.join(here, name)
            if os.path.isfile(full) and not os.path.islink(full):
                out.append(os.path.relpath(full, root).replace(os.sep, "/"))
    out.sort()
    return out


def is_html(path):
    return path.endswith(".html") or path.endswith(".htm")


def attributes(html):
    """(name in lower case, value) of every href, src, action and background attribute, in order."""
    out = []
    for m in ATTRIBUTE.finditer(html):
        value = m.group(2)
        if value[:1] in ("\"", "'"):
            value = value[1:-1]
        out.append((m.group(1).lower(), value))
    return out


def references(html):
    """The references that the offline rule looks at: every attribute but a form's action."""
    return [value for name, value in attributes(html) if name != "action"]


def read_text(name):
    with open(name, "rb") as f:
        return f.read().decode("latin-1")


def classify(ref, mirrored_hosts):
    """'skip' (the page itself, or another host), 'absolute' (broken by the rule) or 'relative'."""
    target = ref.split("#", 1)[0]
    if not target:
        return "skip", target
    colon = target.find(":")
    slash = target.find("/")
    if colon >= 0 and (slash < 0 or colon < slash):
        for host in mirrored_hosts:
            if "//" + host + "/" in target or target.endswith("//" + host):
                return "absolute", target
        return "skip", target
    if target.startswith("/"):
        return "absolute", target
    return "relative", target


def site_target(page, ref):
    """The site's file that a reference of the site's own page names, or None for none."""
    target = ref.split("#", 1)[0]
    if not target or ":" in target.split("/", 1)[0]:
        return None
    if target.startswith("/"):
        path = target[1:]
    else:
        path = posixpath.join(posixpath.dirname(page), target)
    if path == "" or target.endswith("/"):
        path = posixpath.join(path, "index.html")
    return posixpath.normpath(path).lstrip("/")


class Findings:
    def __init__(self):
        self.pages = 0            # HTML files of the site
        self.images = 0           # other files of the site
        self.saved = 0            # regular files in the mirror
        self.pages_saved = 0
        self.images_saved = 0
        self.identical = 0        # non-HTML files saved byte for byte
        self.links = 0            # local links counted by the rule
        self.resolving = 0
        self.missing = []         # site files not in the mirror
        self.differing = []       # non-HTML files saved with other bytes
        self.broken = []          # "page: reference" that do not load offline
        self.wrong = []           # "page: reference (site: target)" loading another file
        self.extra = []           # mirror files that the site does not have (information only)

    @property
    def complete(self):
        return not (self.missing or self.differing or self.broken or self.wrong)

    @property
    def link_share(self):
        return self.resolving / self.links if self.links else 1.0


def check_mirror(site, mirror, mirrored_hosts):
    """Compares the mirror of one host (the directory that stands for the
    server's root) with the site it was made of."""
    f = Findings()
    site_files = files_below(site)
    mirror_files = files_below(mirror) if os.path.isdir(mirror) else []
    in_mirror = set(mirror_files)
    f.saved = len(mirror_files)
    for path in site_files:
        html = is_html(path)
        if html:
            f.pages += 1
        else:
            f.images += 1
        if path not in in_mirror:
            f.missing.append(path)
            continue
        if html:
            f.pages_saved += 1
            continue
        f.images_saved += 1
        with open(os.path.join(site, path), "rb") as a, open(os.path.join(mirror, path), "rb") as b:
            if a.read() == b.read():
                f.identical += 1
            else:
                f.differing.append(path)
    site_set = set(site_files)
    f.extra = [p for p in mirror_files if p not in site_set]

    for page in mirror_files:
        if not is_html(page):
            continue
        saved_refs = references(read_text(os.path.join(mirror, page)))
        here = posixpath.dirname(page)
        resolved = []
        for ref in saved_refs:
            kind, target = classify(ref, mirrored_hosts)
            if kind == "skip":
                resolved.append(None)
                continue
            f.links += 1
            if kind == "absolute":
                f.broken.append("%s: %s" % (page, ref))
                resolved.append(None)
                continue
            full = os.path.join(mirror, here, target)
            if os.path.isfile(full):
                f.resolving += 1
                resolved.append(posixpath.normpath(posixpath.join(here, target)))
            else:
                f.broken.append("%s: %s" % (page, ref))
                resolved.append(None)
        if page not in site_set:
            continue
        site_refs = references(read_text(os.path.join(site, page)))
        if len(site_refs) != len(saved_refs):
            f.wrong.append("%s: %d references saved of the site's %d" % (page, len(saved_refs), len(site_refs)))
            continue
        for ref, original, got in zip(saved_refs, site_refs, resolved):
            want = site_target(page, original)
            if want is not None and got is not None and got != want:
                f.wrong.append("%s: %s (site: %s)" % (page, ref, want))
    return f


def report(f, out):
    """The findings as plain lines: the problems first, then the summary."""
    for path in f.missing:
        out.write("missing %s\n" % path)
    for path in f.differing:
        out.write("differs %s\n" % path)
    for where in f.broken:
        out.write("broken %s\n" % where)
    for where in f.wrong:
        out.write("wrong %s\n" % where)
    out.write("pages %d of %d\n" % (f.pages_saved, f.pages))
    out.write("images %d of %d, %d identical\n" % (f.images_saved, f.images, f.identical))
    out.write("files saved %d, %d not of the site\n" % (f.saved, len(f.extra)))
    out.write("links %d, %d resolving\n" % (f.links, f.resolving))
    out.write("complete %s\n" % ("yes" if f.complete else "no"))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks a mirror of the benchmark's site.")
    parser.add_argument("--site", required=True, help="the generated site")
    parser.add_argument("--mirror", required=True, help="the mirror's directory for the site's host")
    parser.add_argument("--host", action="append", default=[],
                        help="host[:port] that was mirrored (absolute links to it count as broken)")
    args = parser.parse_args(argv)
    findings = check_mirror(args.site, args.mirror, args.host)
    report(findings, sys.stdout)
    return 0 if findings.complete else 1


if __name__ == "__main__":
    sys.exit(main())
