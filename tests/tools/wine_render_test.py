#!/usr/bin/env python3
"""modhost.exe render under Wine, where only the Linux side can reach it.

    wine_render_test.py WINE MODHOST_EXE

WINE is the command that runs a Windows program, words separated by ";" as
CMake passes a list: "/usr/bin/env;WINEDEBUG=-all;wine".

Two failures a test program inside Wine cannot cause:
- an interrupt in the middle of a long render. No console event can be sent
  from one process to another under Wine, but Wine hands a SIGINT to the
  program's console handler as Ctrl-C, as a terminal does to the foreground
  process group when Ctrl-C is typed: the old files stay exactly, no
  temporary stays, modhost.exe exits with 130 and says so;
- a write that fails half-way, by a limit on the size of the files the Wine
  process may write (Wine reports it as a device failure): the old files
  stay, a directory the render made is gone, the message names the file;
- a render killed outright: SIGKILL, and SIGHUP, which ends a Wine process at
  once too (Wine makes no console event of it). The old files stay, the
  temporary does until the next render into the folder, which removes it.

Exits 1 when a check fails.
"""

import glob
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

import checks
from checks import check

SET = ("render.wav", "steps.csv", "timeline.svg")


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in SET}


def hidden(folder):
    return [name for name in os.listdir(folder) if name.startswith(".")]


def write_old_set(command, cwd, out):
    done = subprocess.run(command + ["render", "--seconds", "0.5", "--quiet", "--out", out], cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        print("FAIL: the first render exited %d: %s" % (done.returncode, done.stderr))
        sys.exit(1)
    return contents(os.path.join(cwd, out))


# A render of an hour into `out`, once it writes its WAV's temporary.
def start_long_render(command, cwd, out, err=subprocess.DEVNULL):
    folder = os.path.join(cwd, out)
    child = subprocess.Popen(command + ["render", "--seconds", "3600", "--quiet", "--out", out], cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not any(os.path.getsize(t) > 0 for t in glob.glob(folder + "/.render.wav.*.tmp")):
        time.sleep(0.01)
    return child


def interrupt(command, cwd):
    out = "interrupted"
    old = write_old_set(command, cwd, out)
    folder = os.path.join(cwd, out)
    with open(os.path.join(cwd, "stderr.txt"), "w") as err:
        child = start_long_render(command, cwd, out, err)
    check(glob.glob(folder + "/.render.wav.*.tmp"), "the long render writes its WAV under a temporary name")
    os.killpg(child.pid, signal.SIGINT)
    try:
        code = child.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        code = child.wait()
    message = open(os.path.join(cwd, "stderr.txt")).read()
    check(code == 130, "Ctrl-C ends the render with exit code 130 (got %d)" % code)
    check("interrupted; the files in '%s' are as they were" % out in message, "it says so (%r)" % message.strip())
    check(contents(folder) == old, "the old files are as they were")
    check(hidden(folder) == [], "no temporary stays (%s)" % hidden(folder))


def killed(command, cwd):
    for number, name in ((signal.SIGKILL, "SIGKILL"), (signal.SIGHUP, "SIGHUP")):
        out = "killed-" + name
        old = write_old_set(command, cwd, out)
        folder = os.path.join(cwd, out)
        child = start_long_render(command, cwd, out)
        check(glob.glob(folder + "/.render.wav.*.tmp"), "%s: the long render writes its WAV under a temporary name" % name)
        os.killpg(child.pid, number)
        child.wait()
        if number == signal.SIGKILL:
            check(glob.glob(folder + "/.render.wav.*.tmp"), "SIGKILL: the temporary stays, as nothing can clean up")
        check(contents(folder) == old, "%s: the old files are as they were" % name)
        done = subprocess.run(command + ["render", "--seconds", "0.25", "--quiet", "--out", out], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        check(done.returncode == 0, "%s: the next render exits with 0 (%r)" % (name, done.stderr.strip()))
        check(hidden(folder) == [], "%s: the next render removes what the killed one left (%s)" % (name, hidden(folder)))
        check(contents(folder) != old, "%s: and writes its own set" % name)


def limited_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (16 << 20, 16 << 20))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def failed_write(command, cwd):
    out = "full"
    old = write_old_set(command, cwd, out)
    os.mkdir(os.path.join(cwd, "there"))
    for target, keeps in ((out, "the old files are as they were"), ("there\\new", "the directory it made is gone")):
        # 8 s of 18 channels is 25 MB.
        done = subprocess.run(command + ["render", "--seconds", "8", "--quiet", "--out", target], cwd=cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              preexec_fn=limited_files, restore_signals=False)
        prefix = "modhost: cannot write '%s\\render.wav': " % target
        message = done.stderr.strip()
        check(done.returncode == 2, "a failed write into %s exits with 2 (got %d)" % (target, done.returncode))
        check(message.startswith(prefix) and len(message) > len(prefix), "it names the file and a reason (%r)" % message)
        check(done.stdout == "", "it reports nothing written")
        if target == out:
            folder = os.path.join(cwd, out)
            check(contents(folder) == old and hidden(folder) == [], keeps)
        else:
            check(os.listdir(os.path.join(cwd, "there")) == [], keeps)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    command = sys.argv[1].split(";") + [os.path.abspath(sys.argv[2])]
    with tempfile.TemporaryDirectory(prefix="modhost-wine-") as cwd:
        interrupt(command, cwd)
        killed(command, cwd)
        failed_write(command, cwd)
    print("%d failed" % checks.failures if checks.failures else "all passed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
