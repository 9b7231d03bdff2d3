#!/usr/bin/env python3
"""A JUnit report stays well-formed XML whatever bytes the module's names
and path hold, as a CI's parser (here expat) reads it.

    junit_bytes_test.py WINE MODHOST MODULE

WINE is the command that runs a Windows program, words separated by ";" as
CMake passes a list, or "" for a program of this system. MODULE is the
mini module whose pin names are not UTF-8 and hold control characters
(mini_odd_names), and which writes its input, so that a failure names a
pin. On Linux the module is also validated from a path that is not UTF-8
(a file name may hold any bytes but "/" and NUL); Windows names files in
UTF-16, where such a name cannot be typed.

The report must parse with expat, name the module's path and the failing
pin with U+FFFD where the bytes were not text, and keep the markup
characters of the name as text.

Exits 1 when a check fails.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.parsers.expat

import checks
from checks import check

REPLACEMENT = "\ufffd"
# The input pin's name as the report must give it: "In\x80\xe2\x82 \xc0\xaf\x01<&>", each
# invalid sequence and the control character one U+FFFD.
IN_NAME = "In" + REPLACEMENT * 2 + " " + REPLACEMENT * 3 + "<&>"


def parse(data):
    """(testcases {name: failure message or None}, properties) of a JUnit report, by expat."""
    cases, properties, current = {}, {}, []
    parser = xml.parsers.expat.ParserCreate()

    def start(tag, attrs):
        if tag == "testcase":
            current[:] = [attrs["name"]]
            cases[attrs["name"]] = None
        elif tag == "failure" and current:
            cases[current[0]] = attrs["message"]
        elif tag == "property":
            properties[attrs["name"]] = attrs["value"]

    parser.StartElementHandler = start
    parser.Parse(data, True)
    return cases, properties


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine = [w.encode() for w in sys.argv[1].split(";") if w]
    program = os.path.abspath(sys.argv[2])
    module = os.path.abspath(sys.argv[3])
    windows = program.endswith(".exe")
    work = tempfile.mkdtemp(prefix="modhost-junit-")
    try:
        places = [("a plain path", os.fsencode(module))]
        if not windows:
            odd = os.path.join(os.fsencode(work), b"mod\xff\xfe \x01\xc3(" + os.path.splitext(os.fsencode(module))[1])
            shutil.copy(module, odd)
            places.append(("a path that is not UTF-8", odd))
        for label, path in places:
            report = os.path.join(work, "report.xml")
            if os.path.exists(report):
                os.remove(report)
            shown = b"Z:" + path.replace(b"/", b"\\") if windows else path
            done = subprocess.run(wine + [os.fsencode(program), b"validate", shown, b"--junit", report.encode()],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if not check(done.returncode == 1 and os.path.isfile(report),
                         "%s: validate fails the module and writes its report (%d, %r)"
                         % (label, done.returncode, done.stderr[-300:])):
                continue
            data = open(report, "rb").read()
            try:
                cases, properties = parse(data)
            except xml.parsers.expat.ExpatError as e:
                check(False, "%s: the report parses with expat (%s)" % (label, e))
                print(data.decode("utf-8", "replace"))
                continue
            check(True, "%s: the report parses with expat" % label)
            failed = {name: message for name, message in cases.items() if message is not None}
            check(any(("(" + IN_NAME + ")") in message for message in failed.values()),
                  "%s: a failure names the pin %r (%r)" % (label, IN_NAME, failed))
            expected = shown.decode("utf-8", "replace").replace("\x01", REPLACEMENT)
            check(properties.get("module") == expected,
                  "%s: the module property is the path, U+FFFD for what is not text (%r, %r)"
                  % (label, properties.get("module"), expected))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % checks.failures)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
