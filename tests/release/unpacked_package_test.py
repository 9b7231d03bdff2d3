#!/usr/bin/env python3
"""The release packages work on their own, as a user unpacks them.

    unpacked_package_test.py PACKAGE_DIR

Unpacks pelorin-VERSION-win32.zip and pelorin-VERSION-linux-i386.tar.gz from
PACKAGE_DIR, each into an empty temporary directory, and runs what is inside
there: modhost.exe under Wine and modhost, each from its own folder with a
bare PATH (nothing of the build tree in reach), `--version`, `info`,
`validate` and `render` of the default patch and of a patch from the
package's docs/patches. The two packages' default renders must be the same
bytes, and the Windows programs may import only DLLs of the system.
"""

import glob
import os
import re
import subprocess
import sys
import tarfile
import shutil
import tempfile
import zipfile

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "ws2_32.dll"}

failures = []
passes = []


def check(ok, what):
    print("%s: %s" % ("ok" if ok else "FAIL", what))
    (passes if ok else failures).append(what)
    return ok


def bare_env(extra=None):
    env = {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/root"), "LANG": "C.UTF-8"}
    for name in ("WINEPREFIX", "DISPLAY", "XDG_RUNTIME_DIR"):
        if name in os.environ:
            env[name] = os.environ[name]
    env.update(extra or {})
    return env


def run(command, cwd, env):
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stdout, done.stderr


def exercise(label, folder, program, version, env):
    """Runs the package's modhost from its folder; the render's directory."""
    code, out, err = run(program + ["--version"], folder, env)
    check(code == 0 and out.strip() == "modhost " + version, "%s: modhost --version says modhost %s (%r)"
          % (label, version, out.strip() or err.strip()))
    code, out, err = run(program + ["info"], folder, env)
    check(code == 0 and "zq:Pelorin4" in out and "version     " + version in out,
          "%s: info shows the module beside modhost, version %s (%s)" % (label, version, err.strip()))
    code, out, err = run(program + ["validate"], folder, env)
    if not check(code == 0 and "FAIL" not in out, "%s: validate passes" % label):
        print(out + err)
    for name, extra in (("out-default", []), ("out-patch", ["--patch", os.path.join("docs", "patches", "clock-stops.json")])):
        code, out, err = run(program + ["render", "--out", name] + extra, folder, env)
        files = [os.path.join(folder, name, f) for f in ("render.wav", "steps.csv", "timeline.svg")]
        made = all(os.path.isfile(f) and os.path.getsize(f) > 0 for f in files)
        check(code == 0 and made, "%s: render %s writes the three files (%s)" % (label, " ".join(extra), err.strip()))
    # The example patches, found beside the installed program.
    examples = sorted(os.path.basename(f)[:-5] for f in glob.glob(os.path.join(folder, "docs", "patches", "*.json")))
    code, out, err = run(program + ["render", "--list-examples"], folder, env)
    listed = [line.split("  ", 1)[0] for line in out.splitlines()]
    if not check(code == 0 and listed == examples, "%s: render --list-examples names the %d example patches"
                 % (label, len(examples))):
        print(out + err)
    code, out, err = run(program + ["render", "--example", "clock-stops", "--quiet", "--out", "out-example"], folder, env)
    check(code == 0 and os.path.isfile(os.path.join(folder, "out-example", "render.wav")),
          "%s: render --example clock-stops renders it (%s)" % (label, err.strip()))
    return os.path.join(folder, "out-default")


def imported_dlls(path):
    out = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    return {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    packages = os.path.abspath(sys.argv[1])
    zips = glob.glob(os.path.join(packages, "pelorin-*-win32.zip"))
    tars = glob.glob(os.path.join(packages, "pelorin-*-linux-i386.tar.gz"))
    if len(zips) != 1 or len(tars) != 1:
        sys.exit("FAIL: expected one zip and one tarball in %s, found %s" % (packages, zips + tars))
    version = re.match(r"pelorin-(.+)-win32\.zip$", os.path.basename(zips[0])).group(1)
    check(os.path.basename(tars[0]) == "pelorin-%s-linux-i386.tar.gz" % version, "both packages are version " + version)

    renders = {}
    for label, package in (("win32", zips[0]), ("linux-i386", tars[0])):
        work = tempfile.mkdtemp(prefix="pelorin-package-")
        try:
            if package.endswith(".zip"):
                with zipfile.ZipFile(package) as z:
                    z.extractall(work)
            else:
                with tarfile.open(package) as t:
                    t.extractall(work)
            folder = os.path.join(work, "pelorin-%s-%s" % (version, label))
            library, program = ("pelorin.dll", "modhost.exe") if label == "win32" else ("pelorin.so", "modhost")
            expected = {library, program, "README.md", "docs"}
            check(os.path.isdir(folder) and expected <= set(os.listdir(folder)),
                  "%s: one folder with %s" % (label, ", ".join(sorted(expected))))
            check(len(glob.glob(os.path.join(folder, "docs", "patches", "*.json"))) > 0, label + ": docs/patches")
            if failures:
                continue
            if label == "win32":
                for binary in (library, program):
                    extra = imported_dlls(os.path.join(folder, binary)) - SYSTEM_DLLS
                    check(not extra, "win32: %s needs no DLL beyond the system's (%s)" % (binary, ", ".join(sorted(extra))))
                os.chmod(os.path.join(folder, program), 0o755)
                command = ["wine", program]
                env = bare_env({"WINEDEBUG": "-all"})
            else:
                command = ["./" + program]
                env = bare_env()
            out = exercise(label, folder, command, version, env)
            renders[label] = [open(os.path.join(out, f), "rb").read() for f in ("render.wav", "steps.csv")]
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if len(renders) == 2:
        check(renders["win32"] == renders["linux-i386"], "the two packages render the default patch byte for byte alike")
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
