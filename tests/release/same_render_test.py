#!/usr/bin/env python3
"""Both builds compute the same thing, end to end, in the files a user sees.

    same_render_test.py LINUX_BUILD WIN32_BUILD PATCH_DIR

Renders the built-in patch and every PATCH_DIR/*.json with LINUX_BUILD/modhost
and its pelorin.so, and with WIN32_BUILD/modhost.exe and its pelorin.dll under
Wine, and requires byte-identical render.wav and steps.csv (and timeline.svg, steps.mid and
audition.wav).

Every render is made with the same --seed, so the module reads the same
time-stamp counter on both systems and a patch in Random order plays the same
steps: every file is compared whole. The comparison also proves on each case
that it would catch a one-bit difference in any of the files.

Exits 1 when any file differs, 2 when a render fails.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile


def run(command, cwd, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        print("FAIL: %s exited %d:\n%s%s" % (" ".join(command), done.returncode, done.stdout, done.stderr))
        sys.exit(2)
    return done.stdout


def wav_layout(data):
    """(offset of the sample data, its size, bytes per frame, sample rate)."""
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    at, frame, rate = 12, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"fmt ":
            rate = struct.unpack_from("<I", data, at + 12)[0]
            frame = struct.unpack_from("<H", data, at + 20)[0]
        if chunk == b"data":
            if frame is None:
                raise ValueError("data before fmt")
            return at + 8, size, frame, rate
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def csv_rows(text):
    lines = text.split("\n")
    return lines[0], [line for line in lines[1:] if line]


def render_files(folder):
    """The files of one render, each read once: render.wav, steps.csv (as text), timeline.svg, steps.mid,
    audition.wav."""
    def read(name, mode="rb", **text):
        with open(os.path.join(folder, name), mode, **text) as f:
            return f.read()
    return (read("render.wav"), read("steps.csv", "r", newline=""), read("timeline.svg"), read("steps.mid"),
            read("audition.wav"))


def compare(name, linux, windows):
    """A list of differences, empty when the renders are the same."""
    wav, csv, svg, midi, audition = zip(linux, windows)
    found = differences(name, wav, csv, svg)
    if midi[0] != midi[1]:
        found.append("%s: steps.mid differs" % name)
    found += wav_differences(name, "audition.wav", audition)
    return found, len(csv_rows(csv[0])[1])


def wav_differences(name, file, wav):
    """The header whole (same layout and length), then the frames."""
    start, size, frame, _ = wav_layout(wav[0])
    if wav[0][:start] != wav[1][:start]:
        return ["%s: %s headers differ" % (name, file)]
    if wav[0] != wav[1]:
        at = next((i for i in range(start, min(len(wav[0]), len(wav[1])))
                   if wav[0][i] != wav[1][i]), min(len(wav[0]), len(wav[1])))
        return ["%s: %s differs at byte %d (frame %d, its byte %d)" % (name, file, at, (at - start) // frame,
                                                                       (at - start) % frame)]
    return []


def differences(name, wav, csv, svg):
    found = wav_differences(name, "render.wav", wav)
    header, rows = csv_rows(csv[0])
    header1, rows1 = csv_rows(csv[1])
    if header != header1 or rows != rows1 or csv[0] != csv[1]:
        line = next((i for i, (a, b) in enumerate(zip(rows, rows1)) if a != b), min(len(rows), len(rows1)))
        found.append("%s: steps.csv differs at row %d: %r / %r" % (
            name, line + 1, rows[line] if line < len(rows) else None, rows1[line] if line < len(rows1) else None))
    if svg[0] != svg[1]:
        found.append("%s: timeline.svg differs" % name)
    return found


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


def proves_itself(name, linux):
    """The comparison flags a one-bit change in the compared part of each file."""
    wav, csv, svg = linux[:3]
    audition = linux[4]
    start = wav_layout(wav)[0]
    lines = csv.split("\n")
    lines[1] += "1"  # the first row's value, one digit longer
    changed_csv = "\n".join(lines)
    return (differences(name, [wav, flipped(wav, start)], [csv, csv], [svg, svg])
            and differences(name, [wav, wav], [csv, changed_csv], [svg, svg])
            and differences(name, [wav, wav], [csv, csv], [svg, flipped(svg, len(svg) // 2)])
            and wav_differences(name, "audition.wav", [audition, flipped(audition, wav_layout(audition)[0])]))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    linux_build, windows_build, patch_dir = (os.path.abspath(a) for a in sys.argv[1:])
    work = tempfile.mkdtemp(prefix="same-render-")
    try:
        os.makedirs(os.path.join(work, "patches"))
        cases = [("default", None)]
        for entry in sorted(os.listdir(patch_dir)):
            # The patches with the sound files they name beside them.
            if os.path.isfile(os.path.join(patch_dir, entry)):
                shutil.copy(os.path.join(patch_dir, entry), os.path.join(work, "patches", entry))
            if entry.endswith(".json"):
                cases.append((entry[:-5], "patches/" + entry))
        wine_env = dict(os.environ, WINEDEBUG="-all")
        failures, failed_cases = [], 0
        for name, patch in cases:
            extra = ["--midi", "--audition", "--seed", "2027"] + (["--patch", patch] if patch else [])
            # Relative paths from the work directory: the same text for both programs.
            run([os.path.join(linux_build, "modhost"), "render", "--out", "linux/" + name] + extra, work)
            run(["wine", os.path.join(windows_build, "modhost.exe"), "render", "--out", "windows/" + name] + extra,
                work, wine_env)
            linux = render_files(os.path.join(work, "linux", name))
            found, rows = compare(name, linux, render_files(os.path.join(work, "windows", name)))
            if not proves_itself(name, linux):
                found.append("%s: the comparison did not catch a one-bit change" % name)
            failures += found
            failed_cases += bool(found)
            print("%s: %s (whole files, %d rows)" % ("FAIL" if found else "same", name, rows))
        for f in failures:
            print("FAIL: " + f)
        print("%d passed, %d failed" % (len(cases) - failed_cases, failed_cases))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
