#!/usr/bin/env python3
"""tools/check-layers on a scratch copy of the tree: the clean copy passes, and each planted
include that HACKING.md's table forbids makes it fail, whichever include form it uses.

Usage: check_layers_test.py SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check-layers")
SKIP = shutil.ignore_patterns(".git", "build*", "*.png", "*.hex")


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="check-layers-")
        self.tree = os.path.join(self.scratch, "tree")
        os.mkdir(self.tree)
        for name in os.listdir(ROOT):
            src = os.path.join(ROOT, name)
            if name.startswith(".") or name.startswith("build"):
                continue
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(self.tree, name), ignore=SKIP)
            else:
                shutil.copy(src, self.tree)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def run_check(self):
        r = subprocess.run([sys.executable, CHECK, self.tree], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def plant(self, rel, line):
        path = os.path.join(self.tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as f:
            f.write("\n" + line + "\n")

    def add_row(self, row):
        path = os.path.join(self.tree, "HACKING.md")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        anchor = "| `app/` |"
        self.assertIn(anchor, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(anchor, row + "\n" + anchor, 1))

    def test_clean_copy_passes(self):
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def test_planted_includes_fail(self):
        cases = [
            # (file, planted line, piece of the report)
            ("protocol/frame.h", "#include <sim/bus.h>", "protocol may not include sim"),
            ("protocol/frame.cpp", '#include "sim/bus.h"', "protocol may not include sim"),
            ("plot/curve.cpp", '#include "platform/d2xx.h"', "plot may not include platform"),
            ("plot/curve.h", "#include <platform/clock.h>", "plot may not include platform"),
            ("platform/clock.cpp", "#include <protocol/frame.h>", "platform may not include protocol"),
            ("app/core/fields.cpp", '#include "calibration/core/fit.h"', "app/core may not include"),
            ("app/tfmmain.cpp", '#include "library/device.h"', "app may not include library"),
            ("firmware/core/hex.cpp", "#include <QString>", "firmware/core may not use Qt"),
            ("sim/unit.cpp", '#include "tests/support/manual_clock.h"', "may not include tests/"),
            ("newfolder/thing.cpp", '#include "platform/clock.h"', "newfolder/ is not in"),
        ]
        for rel, line, report in cases:
            with self.subTest(rel=rel, line=line):
                path = os.path.join(self.tree, rel)
                before = None
                if not rel.startswith("newfolder/"):
                    with open(path, encoding="utf-8") as f:
                        before = f.read()
                self.plant(rel, line)
                rc, out = self.run_check()
                self.assertEqual(rc, 1, out)
                self.assertIn(report, out)
                if before is None:
                    shutil.rmtree(os.path.dirname(path))
                else:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(before)
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def test_modules_that_include_each_other_fail(self):
        # session.h includes records.h (through document.h too); records.cpp including session.h
        # closes a ring.
        self.plant("protocol/records.cpp", '#include "protocol/session.h"')
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        ring = [l for l in out.splitlines() if l.startswith("modules include each other in a loop: ")]
        self.assertEqual(len(ring), 1, out)
        self.assertIn("protocol/records", ring[0])
        self.assertIn("protocol/session", ring[0])

    def test_allowed_includes_pass(self):
        self.plant("plot/curve.cpp", "#include <platform/savefile.h>")
        self.plant("protocol/frame.cpp", "#include <vector>")
        self.plant("app/tfmmain.cpp", "#include <sim/bus.h>")
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def test_rows_added_to_the_table_are_enforced(self):
        self.add_row("| `extra/core/` | firmware/core, protocol, platform | no |")
        self.add_row("| `extra/` | extra/core, ui, firmware/core, protocol, platform | yes |")
        self.plant("extra/core/run.cpp", '#include "firmware/core/hex.h"')
        self.plant("extra/window.cpp", '#include "ui/pagehost.h"\n#include "extra/core/run.h"\n#include <QWidget>')
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)
        self.plant("extra/core/run.cpp", '#include "calibration/core/fit.h"')
        self.plant("extra/core/other.cpp", "#include <QObject>")
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn("extra/core may not include calibration/core", out)
        self.assertIn("extra/core may not use Qt", out)
        self.assertNotIn("extra/window.cpp", out)

    def test_a_guide_without_the_table_is_an_error(self):
        path = os.path.join(self.tree, "HACKING.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# Working on ordavex\n")
        rc, out = self.run_check()
        self.assertEqual(rc, 2, out)


if __name__ == "__main__":
    unittest.main()
