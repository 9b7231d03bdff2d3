#!/usr/bin/env python3
"""The wall check on small trees of its own: each fault it is for is found,
named at its file and line, and a tree that keeps the walls passes."""
import atexit
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_walls  # noqa: E402


def tree(files):
    root = tempfile.mkdtemp(prefix="pelorin-walls-")
    atexit.register(shutil.rmtree, root, True)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


KEEPS = {
    "frame/pin.h": "#pragma once\n",
    "host/loader.h": '#include "frame/pin.h"\n',
    "render/patch.h": '#include "host/loader.h"\n#include <vector>\n#include "pelorin_version.h"\n',
    "render/patch.cpp": '#include "render/patch.h"\n',
    "play/player.cpp": '#include "render/patch.h"\n',
    "tools/main.cpp": '#include <CLI/CLI.hpp>\n#include "play/player.h"\n#include "validate/run.h"\n',
}


class Walls(unittest.TestCase):
    def test_a_tree_that_keeps_the_walls_passes(self):
        self.assertEqual(check_walls.check(tree(KEEPS)), [])

    def test_each_fault_is_found_at_its_line(self):
        cases = [
            ("render uses tools", "render/render.cpp", '#include <string>\n#include "tools/console.h"\n',
             "render/render.cpp:2: #include tools/console.h: render/ may not use tools/"),
            ("render uses validate", "render/render.cpp", '#include "validate/run.h"\n',
             "render/ may not use validate/"),
            ("validate uses render", "validate/run.cpp", '#include "render/patch.h"\n',
             "validate/ may not use render/"),
            ("play uses validate", "play/player.h", '#include "validate/fence.h"\n',
             "play/ may not use validate/"),
            ("play uses tools", "play/player.h", '#include "tools/console.h"\n', "play/ may not use tools/"),
            ("host uses sequencer", "host/driver.cpp", '#include "sequencer/pins.h"\n',
             "host/ may not use sequencer/"),
            ("frame uses host", "frame/pin.cpp", '#include "host/loader.h"\n', "frame/ may not use host/"),
            ("sequencer uses host", "sequencer/module.cpp", '#include "host/loader.h"\n',
             "sequencer/ may not use host/"),
            ("CLI11 outside tools", "render/render.cpp", "#include <CLI/CLI.hpp>\n",
             "only tools/ has the command line"),
            ("an include that climbs", "render/render.cpp", '#include "../tools/console.h"\n',
             "climbs out of its folder"),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                faults = check_walls.check(tree(dict(KEEPS, **{path: text})))
                self.assertTrue(any(expected in f for f in faults), faults)

    def test_a_circle_of_two_files_is_found(self):
        files = dict(KEEPS)
        files["render/json_tree.h"] = "#pragma once\n"
        files["render/json_tree.cpp"] = '#include "render/json_tree.h"\n#include "render/patch.h"\n'
        files["render/patch.cpp"] = '#include "render/patch.h"\n#include "render/json_tree.h"\n'
        self.assertEqual(check_walls.check(tree(files)),
                         ["render/json_tree and render/patch use each other in a circle"])

    def test_a_circle_through_a_third_file_is_found(self):
        files = dict(KEEPS)
        files["render/a.h"] = '#include "render/b.h"\n'
        files["render/b.h"] = '#include "render/c.h"\n'
        files["render/c.h"] = '#include "render/a.h"\n'
        faults = check_walls.check(tree(files))
        self.assertIn("render/a and render/b use each other in a circle", faults)

    def test_the_frame_may_hold_a_circle(self):
        files = dict(KEEPS)
        files["frame/module_base.cpp"] = '#include "frame/pin.h"\n'
        files["frame/pin.cpp"] = '#include "frame/module_base.h"\n'
        self.assertEqual(check_walls.check(tree(files)), [])


if __name__ == "__main__":
    unittest.main()
