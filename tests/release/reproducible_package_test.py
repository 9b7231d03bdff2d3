#!/usr/bin/env python3
"""Packaging one commit twice gives the same bytes.

    reproducible_package_test.py SOURCE_DIR [SEED]

Runs scripts/package once as it is, keeps the packages, then runs it again
after changing what must make no difference: the times of every file the
packages take from the tree and of the built binaries (each to a time drawn
from SEED, printed, so a failure can be replayed), the umask (077: the
staged files come out 0600 and 0700) and the temporary directory the
packages are staged in (another path, of another length). Both runs must
give the same bytes in every package and in SHA256SUMS, and
`sha256sum -c SHA256SUMS` must pass. The times are set back afterwards.

Then the tree as it is (without build/ and .git) is copied to another
directory, of another length, and built and packaged there for Linux: the
tarball must be the same bytes (what a build directory could leave, the
paths in the debug information, would show in a build ID, which stripping
keeps: cmake/Reproducible.cmake). The Windows build is not built a second time here (the
offline rebuild from the source archive builds it elsewhere); its binaries,
like all the shipped ones, must hold no path of the source or build
directory, and a PE time stamp of 0. Each build installed twice, with and
without SOURCE_DATE_EPOCH, gives the same bytes.

SHA256SUMS lists exactly the packages that run made (not a package of
another version lying beside them), and scripts/package refuses a work tree
with a file that is not committed.

Exits 1 when anything differs.
"""

import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

from checks import check, failures


def package(source, env):
    """The packages SHA256SUMS names, and SHA256SUMS, by name."""
    done = subprocess.run([os.path.join(source, "scripts", "package")], cwd=source, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        print(done.stdout)
        sys.exit("FAIL: scripts/package exited %d" % done.returncode)
    folder = os.path.join(source, "build", "packages")
    with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as f:
        names = [line.rstrip("\n").split("  ", 1)[1] for line in f]
    names.append("SHA256SUMS")
    return {n: open(os.path.join(folder, n), "rb").read() for n in names}


def check_installs(source):
    """Each build installed (stripped) with and without SOURCE_DATE_EPOCH: the same bytes."""
    for build in ("linux", "win32"):
        top = tempfile.mkdtemp(prefix="pelorin-install-")
        try:
            trees = []
            for label, epoch in (("without", None), ("with", "1234567890")):
                env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
                if epoch:
                    env["SOURCE_DATE_EPOCH"] = epoch
                prefix = os.path.join(top, label)
                subprocess.run(["cmake", "--install", os.path.join(source, "build", build), "--prefix", prefix,
                                "--strip"], env=env, stdout=subprocess.DEVNULL, check=True)
                files = {}
                for root, _, names in os.walk(prefix):
                    for n in names:
                        path = os.path.join(root, n)
                        files[os.path.relpath(path, prefix)] = open(path, "rb").read()
                trees.append(files)
            check(trees[0] == trees[1], "%s: installed with and without SOURCE_DATE_EPOCH, the same bytes (%d files)"
                  % (build, len(trees[0])))
        finally:
            shutil.rmtree(top, ignore_errors=True)


def check_refuses_dirty(source):
    """scripts/package makes nothing of a tree with a file that is not committed."""
    stray = os.path.join(source, "docs", "not-committed.md")
    with open(stray, "w") as f:
        f.write("a file of the work tree only\n")
    try:
        done = subprocess.run([os.path.join(source, "scripts", "package"), "linux"], cwd=source,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    finally:
        os.remove(stray)
    check(done.returncode == 2 and "not committed" in done.stdout and "docs/not-committed.md" in done.stdout,
          "scripts/package refuses a tree with a file not committed (%d: %s)" % (done.returncode, done.stdout.strip()))


def entries(path):
    """(name, time, mode, owner, group) of each entry of a package, in its order."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            return [(i.filename.rstrip("/"), time.mktime(i.date_time + (0, 0, -1)) - time.mktime(time.gmtime(0)),
                     (i.external_attr >> 16) & 0o7777, 0, 0) for i in z.infolist()]
    with tarfile.open(path) as t:
        return [(m.name, m.mtime, m.mode, m.uid, m.gid) for m in t.getmembers()]


def shipped_binaries(folder):
    """(name, bytes) of the programs and libraries in the zip and the tarball."""
    found = []
    for path in sorted(glob.glob(os.path.join(folder, "pelorin-*-win32.zip"))):
        with zipfile.ZipFile(path) as z:
            found += [(n, z.read(n)) for n in z.namelist() if n.endswith((".dll", ".exe"))]
    for path in sorted(glob.glob(os.path.join(folder, "pelorin-*-linux-i386.tar.gz"))):
        with tarfile.open(path) as t:
            found += [(m.name, t.extractfile(m).read()) for m in t.getmembers()
                      if m.isfile() and (m.name.endswith(".so") or m.name.endswith("/modhost"))]
    return found


def check_metadata(folder, epoch):
    """Every entry: the commit's time, owner 0, 0755 or 0644; the names sorted."""
    for path in sorted(glob.glob(os.path.join(folder, "pelorin-*"))):
        listed = entries(path)
        name = os.path.basename(path)
        # A zip keeps times in steps of two seconds.
        slack = 2 if path.endswith(".zip") else 0
        check(all(abs(e[1] - epoch) <= slack for e in listed), "%s: every entry has the last commit's time" % name)
        check(all(e[2] in (0o644, 0o755) and e[3] == 0 and e[4] == 0 for e in listed),
              "%s: every entry owned by 0, mode 0644 or 0755" % name)
        check([e[0] for e in listed] == sorted(e[0] for e in listed), "%s: the entries are sorted by name" % name)


def elsewhere(source, epoch, first):
    """The Linux package of the same tree built in another directory."""
    name = next(n for n in first if n.endswith("-linux-i386.tar.gz"))
    top = tempfile.mkdtemp(prefix="pelorin-built-elsewhere-")
    try:
        tree = os.path.join(top, "another", "tree")
        shutil.copytree(source, tree, symlinks=True, ignore=lambda d, names: [
            n for n in names if d == source and n in ("build", ".git")])
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        done = subprocess.run([os.path.join(tree, "scripts", "package"), "linux"], cwd=tree, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if not check(done.returncode == 0, "the copy of the tree in %s builds and packages" % tree):
            print(done.stdout[-3000:])
            return
        with open(os.path.join(tree, "build", "packages", name), "rb") as f:
            check(f.read() == first[name], "%s: the same bytes from a build in %s" % (name, tree))
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) == 3 else random.SystemRandom().randrange(1 << 31)
    print("seed %d (replay: %s %s %d)" % (seed, sys.argv[0], sys.argv[1], seed))
    rng = random.Random(seed)

    first = package(source, dict(os.environ))
    epoch = int(subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=source, stdout=subprocess.PIPE,
                               text=True, check=True).stdout)
    check_metadata(os.path.join(source, "build", "packages"), epoch)
    check(len(first) == 4, "the first packaging wrote the zip, the tarball, the source archive and SHA256SUMS (%s)"
          % ", ".join(first))

    # What the packages take from the tree and the builds, with times of
    # their own, set back at the end.
    touched = [os.path.join(source, n) for n in ("LICENSE", "THIRD-PARTY-NOTICES.txt", "CHANGELOG.md")]
    touched += [p for p in glob.glob(os.path.join(source, "docs", "**"), recursive=True) if os.path.isfile(p)]
    binaries = [os.path.join(source, "build", "linux", n) for n in ("pelorin.so", "modhost")]
    binaries += [os.path.join(source, "build", "win32", n) for n in ("pelorin.dll", "modhost.exe")]
    binaries += glob.glob(os.path.join(source, "build", "win32", "lib*.dll"))  # libsndfile and its codecs
    saved = {p: os.stat(p) for p in touched + binaries}
    # A package of another version beside them, which SHA256SUMS must not list.
    stray = os.path.join(source, "build", "packages", "pelorin-1-win64.zip")
    with open(stray, "wb") as f:
        f.write(b"not a package of this version")
    staging = tempfile.mkdtemp(prefix="another-staging-place-" + "x" * rng.randrange(1, 40) + "-")
    old_umask = os.umask(0o077)
    try:
        for path in touched:
            when = rng.randrange(0, 2 ** 31)  # anywhere from 1970 to 2038
            os.utime(path, (when, when))
        for path in binaries:
            # Later than now, so that the build has nothing to do again.
            when = saved[path].st_mtime + rng.randrange(1, 10 ** 6)
            os.utime(path, (when, when))
        second = package(source, dict(os.environ, TMPDIR=staging))
    finally:
        os.umask(old_umask)
        os.remove(stray)
        for path, st in saved.items():
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        shutil.rmtree(staging, ignore_errors=True)

    check(sorted(first) == sorted(second), "both packagings wrote the same files")
    for name in sorted(first):
        check(first[name] == second.get(name), "%s: the same bytes both times" % name)
    done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=os.path.join(source, "build", "packages"),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(done.returncode == 0, "sha256sum -c SHA256SUMS passes:\n" + done.stdout.strip())

    elsewhere(source, epoch, first)
    check_installs(source)
    check_refuses_dirty(source)

    # Nothing of where or when the build ran is in the shipped binaries.
    directories = [source, os.path.realpath(source)] + [os.path.join(source, "build", b) for b in ("linux", "win32")]
    for name, data in shipped_binaries(os.path.join(source, "build", "packages")):
        held = [d for d in directories if d.encode() in data]
        check(not held, "%s holds no path of the source or build directory (%s)" % (name, ", ".join(held)))
        if name.endswith((".dll", ".exe")):
            # The PE header's time stamp, 8 bytes into the header that the word at 0x3c points to:
            # 0 from the linker, kept by strip (cmake/toolchains/pe-strip).
            header = int.from_bytes(data[0x3c:0x40], "little")
            stamp = int.from_bytes(data[header + 8:header + 12], "little")
            check(data[header:header + 4] == b"PE\0\0" and stamp == 0,
                  "%s: the PE header's time stamp is 0 (%d)" % (name, stamp))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
