#!/usr/bin/env python3
"""The source archive rebuilds the release: offline, without git, from a
folder whose path has spaces and characters outside ASCII.

    offline_rebuild_test.py PACKAGE_DIR WIN32_BUILD

Unpacks PACKAGE_DIR/pelorin-VERSION-src.tar.gz into such a folder and runs
the one command the README gives there, scripts/package, with the network
cut (unshare -n: a network namespace of its own, with nothing but a
loopback that is down) and a `git` first on PATH that fails, so that
neither apt nor git could be what it takes anything from. It must make the
zip, the tarball and the source archive with the same SHA256SUMS as
PACKAGE_DIR's, the same bytes, and the Windows build must have taken its
Debian source packages from the archive's debian-sources/ (unpacked and
checked there by dpkg-source).

To stay within CI's time, the compiled libsndfile of WIN32_BUILD is put
into the new build tree first. The build uses it only as what it is keyed
by says it is: the SHA-256 of the .dsc in debian-sources/ (which pins every
file of the source package), the recipe and the toolchain
(cmake/MingwSndfile.cmake); the Linux and Windows builds of the project
itself are made from nothing.

Exits 1 when anything differs.
"""

import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

from checks import check, failures

FOLDER = "Bau für Jürgen/音 pelorin"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    packages, win32 = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sources = glob.glob(os.path.join(packages, "pelorin-*-src.tar.gz"))
    if len(sources) != 1:
        sys.exit("FAIL: expected one source archive in %s, found %s" % (packages, sources))
    top = tempfile.mkdtemp(prefix="pelorin-offline-")
    try:
        work = os.path.join(top, FOLDER)
        os.makedirs(work)
        with tarfile.open(sources[0]) as t:
            t.extractall(work)
        tree = os.path.join(work, os.path.basename(sources[0])[:-len(".tar.gz")])

        # The compiled libsndfile, keyed by its stamp (built-from.txt).
        mingw = os.path.join(tree, "build", "win32", "sndfile-mingw")
        os.makedirs(mingw)
        shutil.copytree(os.path.join(win32, "sndfile-mingw", "install"), os.path.join(mingw, "install"))
        shutil.copy(os.path.join(win32, "sndfile-mingw", "libsndfile.dll.map"), mingw)

        # A git that fails, first on PATH.
        stubs = os.path.join(top, "no-git")
        os.makedirs(stubs)
        with open(os.path.join(stubs, "git"), "w") as f:
            f.write("#!/bin/sh\necho 'git was called: $*' >&2\nexit 127\n")
        os.chmod(os.path.join(stubs, "git"), 0o755)
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        env["PATH"] = stubs + os.pathsep + env.get("PATH", "/usr/bin:/bin")

        began = time.monotonic()
        done = subprocess.run(["unshare", "-n", os.path.join(tree, "scripts", "package")], cwd=tree, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print("scripts/package took %.0f s" % (time.monotonic() - began))
        if not check(done.returncode == 0, "scripts/package in %s, offline and without git" % tree):
            print(done.stdout[-6000:])
            return 1
        check("git was called" not in done.stdout, "scripts/package called no git")
        with open(os.path.join(mingw, "download", "requested.txt"), encoding="utf-8") as f:
            check(f.read().startswith("local "), "the Windows build took its source packages from debian-sources/")
        check(os.path.isdir(os.path.join(mingw, "source")), "and dpkg-source unpacked them there")

        rebuilt = os.path.join(tree, "build", "packages")
        with open(os.path.join(packages, "SHA256SUMS"), "rb") as a, open(os.path.join(rebuilt, "SHA256SUMS"), "rb") as b:
            release, again = a.read(), b.read()
        check(release == again, "the same SHA256SUMS as the release:\n%s" % again.decode().strip())
        for line in release.decode().splitlines():
            name = line.split("  ", 1)[1]
            with open(os.path.join(packages, name), "rb") as a, open(os.path.join(rebuilt, name), "rb") as b:
                check(a.read() == b.read(), "%s: the same bytes" % name)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
