#!/usr/bin/env python3
"""Fixture trees for tools/layer_check.py: what it must refuse, and what it must let pass."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_check  # noqa: E402

# Each case: the files of a src/ tree, the allowlist text, and the exact lines
# the check must print (none: it passes).
CASES = [
    ("an upward include is named with its file, line and header",
     {"url/a.cpp": '#include "url/a.h"\n#include <string>\n#include "store/b.h"\n', "url/a.h": "", "store/b.h": ""},
     "",
     ["src/url/a.cpp:3: includes store/b.h (store is above url)"]),
    ("downward and same-folder includes pass",
     {"crawl/a.cpp": '#include "crawl/a.h"\n#include "url/u.h"\n#include "platform/p.h"\n',
      "crawl/a.h": '#include "core/c.h"\n', "url/u.h": "", "platform/p.h": "", "core/c.h": ""},
     "", []),
    ("main.cpp may include the top and everything else",
     {"main.cpp": '#include "startup/run.h"\n#include "platform/p.h"\n', "startup/run.h": "", "platform/p.h": ""},
     "", []),
    ("headers from outside src/ are not judged",
     {"platform/p.cpp": '#include "gtest/gtest.h"\n#include "p.h"\n', "platform/p.h": ""},
     "", []),
    ("a relative path that climbs into a higher folder is still upward",
     {"core/c.cpp": '#include "../crawl/q.h"\n', "crawl/q.h": ""},
     "",
     ["src/core/c.cpp:1: includes crawl/q.h (crawl is above core)"]),
    ("an allowlisted upward include passes, another in the same file does not",
     {"parse/t.cpp": '#include "crawl/d.h"\n#include "crawl/q.h"\n', "crawl/d.h": "", "crawl/q.h": ""},
     "# still to go\nparse/t.cpp -> crawl/d.h\n",
     ["src/parse/t.cpp:2: includes crawl/q.h (crawl is above parse)"]),
    ("an allowlist line whose include is gone fails, so the list only shrinks",
     {"parse/t.cpp": '#include "url/u.h"\n', "url/u.h": ""},
     "\nparse/t.cpp -> crawl/d.h\n",
     ["allowlist line 2: parse/t.cpp -> crawl/d.h is no longer included; remove the line"]),
    ("a folder with no place in the order fails, as a home and as a target",
     {"misc/m.cpp": "", "url/u.cpp": '#include "misc/m.h"\n', "misc/m.h": ""},
     "",
     ["src/misc/m.cpp: lies in no folder of the layer order (" + " -> ".join(layer_check.LAYERS) + ")",
      "src/misc/m.h: lies in no folder of the layer order (" + " -> ".join(layer_check.LAYERS) + ")",
      "src/url/u.cpp:1: includes misc/m.h (misc has no place in the layer order)"]),
]


def make_tree(root, files):
    for relative, text in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)


class LayerCheckTest(unittest.TestCase):
    def test_cases(self):
        for name, files, allowlist_text, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                src = os.path.join(work, "src")
                make_tree(src, files)
                allowlist = os.path.join(work, "allowlist.txt")
                with open(allowlist, "w", encoding="utf-8") as stream:
                    stream.write(allowlist_text)
                found, stale = layer_check.problems(src, layer_check.read_allowlist(allowlist))
                self.assertEqual(found + stale, expected)
                with open(os.devnull, "w") as quiet:
                    stdout, sys.stdout = sys.stdout, quiet
                    try:
                        status = layer_check.main([src, "--allowlist", allowlist])
                    finally:
                        sys.stdout = stdout
                self.assertEqual(status, 1 if expected else 0)

    def test_a_malformed_allowlist_line_is_refused(self):
        with tempfile.TemporaryDirectory() as work:
            allowlist = os.path.join(work, "allowlist.txt")
            with open(allowlist, "w", encoding="utf-8") as stream:
                stream.write("parse/t.cpp crawl/d.h\n")
            with self.assertRaisesRegex(ValueError, "allowlist.txt:1"):
                layer_check.read_allowlist(allowlist)


if __name__ == "__main__":
    unittest.main()
