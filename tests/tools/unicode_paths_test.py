#!/usr/bin/env python3
"""modhost with file names outside ASCII, run as a process as a user runs it.

    unicode_paths_test.py WINE MODHOST

WINE is the command that runs a Windows program, words separated by ";" as
CMake passes a list ("/usr/bin/env;WINEDEBUG=-all;wine"), or "" for a
program of this system. The program is copied, with the module (and
libsndfile.dll and its codec DLLs) beside it, into a folder whose name holds the names below;
the locale is UTF-8, so Wine hands the program its arguments in UTF-16.

For each name of the table (Latin with accents, CJK, Greek, a character
beyond the Basic Multilingual Plane, which UTF-16 writes as two units):
- render a patch at a path through that name, whose sound file lies beside
  it, into an output folder through that name: the files are there under
  the exact names, and their bytes are the same as the render of the same
  patch from a plain ASCII path;
- the message names the files as they were typed, in one slash form: the
  directory as given, then the slash it is written with ("a/b/render.wav";
  on Windows "a\\b\\render.wav" for a\\b);
- a missing patch through that name is named as typed;
and the program from a folder of such a name finds the module beside it,
loads one given by such a path, validates it (on Windows in a child process
started with that path), writes a JUnit report there, and lists and renders
the example patches beside it.

Exits 1 when a check fails.
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

import checks
from checks import check

NAMES = ["ü 日本", "Ünïcödé façade", "Ελληνικά", "音 🎹 key"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    wine = [w for w in sys.argv[1].split(";") if w]
    program = os.path.abspath(sys.argv[2])
    windows = program.endswith(".exe")
    build = os.path.dirname(program)
    patches = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "patches")
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    # On Windows the DLLs the build put beside the program: libsndfile's and its codecs'.
    beside = (["pelorin.dll"] + sorted(os.path.basename(d) for d in glob.glob(os.path.join(build, "lib*.dll")))
              if windows else ["pelorin.so"])

    def run(args, cwd, command):
        # Into files, not pipes: a wineserver this run starts inherits them
        # and would hold a pipe open long after the program has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(wine + [command] + args, cwd=cwd, env=env, stdout=out, stderr=err).returncode
            out.seek(0)
            err.seek(0)
            return code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def system_path(path):
        """An absolute path as the program's system writes it (Z:\\... under Wine)."""
        return "Z:" + path.replace("/", "\\") if windows else path

    work = tempfile.mkdtemp(prefix="modhost-unicode-")
    try:
        # The render the others must equal, from ASCII paths.
        plain = os.path.join(work, "plain")
        os.makedirs(plain)
        for f in ("wav-clock.json", "clock.wav"):
            shutil.copy(os.path.join(patches, f), plain)
        code, _, err = run(["render", "--quiet", "--seconds", "1", "--patch", system_path(plain + "/wav-clock.json"),
                            "--out", "plain/out"], work, program)
        if not check(code == 0, "the render from ASCII paths (%s)" % err.strip()):
            return 1
        expected = {f: open(os.path.join(plain, "out", f), "rb").read() for f in ("render.wav", "steps.csv")}

        for name in NAMES:
            folder = os.path.join(work, name)
            os.makedirs(folder)
            for f in ("wav-clock.json", "clock.wav"):
                shutil.copy(os.path.join(patches, f), folder)
            patch = system_path(folder + "/wav-clock.json")
            out = name + "/out"
            code, said, err = run(["render", "--seconds", "1", "--patch", patch, "--out", out], work,
                                  program)
            made = os.path.join(folder, "out")
            check(code == 0 and os.path.isdir(made) and sorted(os.listdir(made)) ==
                  ["render.wav", "steps.csv", "timeline.svg"],
                  "%s: a render from %s and its sound file into %s (%s)" % (name, patch, out, err.strip()))
            if code == 0 and os.path.isdir(made):
                check(all(open(os.path.join(made, f), "rb").read() == expected[f] for f in expected),
                      "%s: the same bytes as the render from ASCII paths" % name)
            check(said.startswith("wrote %s/render.wav, %s/steps.csv, %s/timeline.svg" % (out, out, out)),
                  "%s: the message names the files as typed, with forward slashes (%r)" % (name, said.strip()))
            if windows:
                back = name + "\\out2"
                code, said, err = run(["render", "--seconds", "0.1", "--out", back], work, program)
                check(code == 0 and said.startswith("wrote %s\\render.wav, " % back)
                      and os.path.isfile(os.path.join(folder, "out2", "render.wav")),
                      "%s: with backslashes typed, the message has backslashes only (%r)" % (name, said.strip()))
            missing = name + "/keine.json"
            code, _, err = run(["render", "--patch", missing, "--out", name + "/never"], work, program)
            check(code == 2 and ("cannot read patch '%s'" % missing) in err and not os.path.exists(
                os.path.join(folder, "never")), "%s: a missing patch is named as typed (%s)" % (name, err.strip()))

        # The program and the module in a folder of such a name.
        home = os.path.join(work, NAMES[0], "bin")
        os.makedirs(home)
        copy = os.path.join(home, os.path.basename(program))
        shutil.copy(program, copy)
        for f in beside:
            shutil.copy(os.path.join(build, f), home)
        code, said, err = run(["info"], work, copy)
        check(code == 0 and "zq:Pelorin4" in said and (NAMES[0] + ("\\bin\\" if windows else "/bin/") + beside[0]) in said,
              "the program in %s finds the module beside it (%s)" % (home, (said.splitlines() or [err])[0]))
        module = NAMES[0] + "/bin/" + beside[0]
        code, said, err = run(["info", module], work, copy)
        check(code == 0 and ("module      " + module) in said, "info loads %s (%s)" % (module, err.strip()))
        report = NAMES[1] + "/report.xml"
        code, said, err = run(["validate", module, "--only", "exports,identity", "--junit", report], work, copy)
        check(code == 0 and "2 passed" in said and os.path.isfile(os.path.join(work, report)),
              "validate %s in its own processes, its JUnit report in %s (%s)" % (module, report, err.strip()))
        # The example patches beside the program, as the packages have them.
        shutil.copytree(patches, os.path.join(home, "docs", "patches"))
        examples = sorted(f[:-5] for f in os.listdir(patches) if f.endswith(".json"))
        code, said, err = run(["render", "--list-examples"], work, copy)
        check(code == 0 and [line.split("  ", 1)[0] for line in said.splitlines()] == examples,
              "the program in %s lists the example patches beside it (%s)" % (home, err.strip()))
        code, said, err = run(["render", "--example", "clock-stops", "--quiet", "--out", "example"], home, copy)
        check(code == 0 and os.path.isfile(os.path.join(home, "example", "render.wav")),
              "the program in %s renders an example patch beside it (%s)" % (home, err.strip()))
        shutil.copy(os.path.join(plain, "wav-clock.json"), home)
        shutil.copy(os.path.join(plain, "clock.wav"), home)
        code, said, err = run(["render", "--quiet", "--seconds", "1", "--patch", "wav-clock.json", "--out", "out"],
                              home, copy)
        check(code == 0 and open(os.path.join(home, "out", "render.wav"), "rb").read() == expected["render.wav"],
              "the program in %s renders there with the module beside it (%s)" % (home, err.strip()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % checks.failures)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
