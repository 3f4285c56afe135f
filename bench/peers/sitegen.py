#!/usr/bin/env python3
"""The synthetic site of the peer benchmark.

N pages in nested directories, each 5 to 15 KB with about 20 links to other
pages and 2 or 3 images, and a pool of images shared between the pages. The
same N and seed always give the same bytes, so every tool of a run and every
run of the benchmark mirror the same site.

The links come in the forms real sites mix: relative paths (with "../"),
paths from the server's root, directory links ending in "/" that the server
answers with the directory's index.html, and links with a fragment. Every
page is reachable from the root's index.html: the pages form one chain in a
shuffled order, and the other links are drawn at random.

Nothing but the site is written below the output directory: a mirror is
judged by comparing it with that directory file by file.

    python3 sitegen.py --pages 2000 --seed 1 OUT
"""

import argparse
import os
import posixpath
import random
import sys

FANOUT = 4            # subdirectories per directory
PAGES_PER_DIR = 25    # pages per directory, on average
LINKS = (17, 23)      # links per page, inclusive
IMAGES = (2, 3)       # images per page, inclusive
PAGE_BYTES = (5000, 15000)
IMAGE_BYTES = (400, 4000)
IMAGES_PER_PAGE_POOL = 4   # one image in the pool per this many pages

LEVEL_NAMES = ("sec", "top", "sub", "leaf", "deep")

WORDS = ("mirror quiet harbour lantern copper meadow signal archive thistle granite "
         "orchard beacon cobalt ember fathom gallery hollow island juniper kestrel "
         "ledger marble needle oxide pillar quarry ribbon saddle timber umber valley "
         "willow yarrow zephyr anchor bramble cinder drift estuary fern glacier "
         "heron inlet jetty kiln lagoon mantle nettle ochre pebble quill reed shale").split()

IMAGE_KINDS = (
    ("gif", b"GIF89a"),
    ("png", b"\x89PNG\r\n\x1a\n"),
    ("jpg", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"),
)


def directories(count):
    """count directory names, breadth first, FANOUT below each: "" is the root."""
    names = [""]
    parent = 0
    while len(names) < count:
        base = names[parent]
        level = base.count("/") + 1 if base else 0
        prefix = LEVEL_NAMES[min(level, len(LEVEL_NAMES) - 1)]
        for child in range(FANOUT):
            if len(names) == count:
                break
            names.append(posixpath.join(base, "%s%02d" % (prefix, child)))
        parent += 1
    return names


def layout(pages):
    """The site's page paths: one index.html per directory, the rest spread evenly."""
    dirs = directories(max(1, min(pages, max(6, pages // PAGES_PER_DIR))))
    paths = [posixpath.join(d, "index.html") for d in dirs]
    for k in range(pages - len(paths)):
        paths.append(posixpath.join(dirs[k % len(dirs)], "page%05d.html" % k))
    return dirs, paths


def image_pool(count, rng):
    """(path, bytes) of the shared images, in groups of 100 per directory."""
    pool = []
    for j in range(count):
        ext, magic = IMAGE_KINDS[j % len(IMAGE_KINDS)]
        size = rng.randint(*IMAGE_BYTES)
        pool.append(("img/g%02d/i%05d.%s" % (j // 100, j, ext), magic + rng.randbytes(size - len(magic))))
    return pool


def link_text(source, target, rng):
    """A reference from page source to path target, in one of the forms sites use."""
    form = rng.random()
    here = posixpath.dirname(source)
    if target.endswith("index.html") and form < 0.5:
        # The directory itself, as "dir/" (or "./" for the page's own).
        directory = posixpath.dirname(target)
        if form < 0.25:
            return "/" + directory + "/" if directory else "/"
        rel = posixpath.relpath(directory or ".", here or ".")
        return rel + "/"
    if form < 0.2:
        return "/" + target
    rel = posixpath.relpath(target, here or ".")
    if form > 0.9:
        return rel + "#s%d" % rng.randint(1, 9)
    return rel


def filler(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def page_html(path, title, links, images, size, rng):
    """An HTML page of about size bytes holding the given links and images."""
    head = ("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%s</title>\n</head>\n<body>\n<h1>%s</h1>\n" % (title, title))
    tail = "</body>\n</html>\n"
    items = ["<a href=\"%s\">%s</a>" % (ref, filler(rng, 2)) for ref in links]
    items += ["<img src=\"%s\" alt=\"%s\" width=\"%d\" height=\"%d\">"
              % (ref, filler(rng, 1), rng.randint(16, 640), rng.randint(16, 480)) for ref in images]
    rng.shuffle(items)
    body = []
    length = len(head) + len(tail)
    section = 0
    # One paragraph per item, then plain paragraphs up to the size.
    for item in items:
        section += 1
        text = "<h2 id=\"s%d\">%s</h2>\n<p>%s %s %s.</p>\n" % (
            section, filler(rng, 3), filler(rng, rng.randint(8, 30)), item, filler(rng, rng.randint(8, 30)))
        body.append(text)
        length += len(text)
    while length < size:
        text = "<p>%s.</p>\n" % filler(rng, rng.randint(20, 60))
        body.append(text)
        length += len(text)
    return head + "".join(body) + tail


def generate(out, pages, seed=1):
    """Writes the site below out (which must not hold anything else); returns (pages, images)."""
    if pages < 1:
        raise ValueError("a site needs at least one page")
    rng = random.Random(seed)
    dirs, paths = layout(pages)
    pool = image_pool(max(3, pages // IMAGES_PER_PAGE_POOL), rng)

    # The chain that makes every page reachable: the root first, then a shuffled order.
    order = paths[1:]
    rng.shuffle(order)
    order.insert(0, paths[0])
    following = {order[i]: order[i + 1] for i in range(len(order) - 1)}
    # Every image is used: image j goes on page j first.
    first_image = {}
    for j, (image, _) in enumerate(pool):
        first_image.setdefault(paths[j % len(paths)], []).append(image)

    for path in paths:
        targets = []
        if path in following:
            targets.append(following[path])
        here = posixpath.dirname(path)
        if here:
            targets.append(posixpath.join(posixpath.dirname(here), "index.html"))
        count = rng.randint(*LINKS)
        while len(targets) < count:
            targets.append(rng.choice(paths))
        links = [link_text(path, t, rng) for t in targets]
        images = list(first_image.get(path, []))
        count = rng.randint(*IMAGES)
        while len(images) < count:
            images.append(rng.choice(pool)[0])
        images = [posixpath.relpath(i, here or ".") if rng.random() < 0.8 else "/" + i for i in images]
        html = page_html(path, "Page %s" % path, links, images, rng.randint(*PAGE_BYTES), rng)
        write(out, path, html.encode("ascii"))
    for image, data in pool:
        write(out, image, data)
    return len(paths), len(pool)


def write(root, path, data):
    name = os.path.join(root, path)
    os.makedirs(os.path.dirname(name), exist_ok=True)
    with open(name, "wb") as f:
        f.write(data)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes the synthetic site of the peer benchmark.")
    parser.add_argument("--pages", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("out", help="directory to write the site into (must be empty or missing)")
    args = parser.parse_args(argv)
    if os.path.isdir(args.out) and os.listdir(args.out):
        parser.error("%s is not empty" % args.out)
    pages, images = generate(args.out, args.pages, args.seed)
    print("%d pages, %d images in %s" % (pages, images, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
