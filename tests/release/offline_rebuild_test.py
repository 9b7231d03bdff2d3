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

To stay within CI's time, the compiled libsndfile and codecs of WIN32_BUILD
(their install and link maps) are put into the new build tree first. The
build uses them only as what they are keyed by says they are: the SHA-256
of each .dsc in debian-sources/ (which pins every file of its source
package), the recipe and the toolchain (cmake/MingwSndfile.cmake); the
source packages are still taken from debian-sources/ and unpacked, and the
Linux and Windows builds of the project itself are made from nothing.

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
# The Debian source packages of the Windows build (cmake/MingwSndfile.cmake).
SOURCE_PACKAGES = ["libogg", "flac", "libvorbis", "opus", "mpg123", "lame", "libsndfile"]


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

        # The compiled libsndfile and codecs, keyed by their stamp (built-from.txt).
        mingw = os.path.join(tree, "build", "win32", "sndfile-mingw")
        os.makedirs(mingw)
        for part in ("install", "maps"):
            shutil.copytree(os.path.join(win32, "sndfile-mingw", part), os.path.join(mingw, part))
        built = open(os.path.join(mingw, "install", "built-from.txt"), "rb").read()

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
        dscs = sorted(os.path.basename(d) for d in glob.glob(os.path.join(tree, "debian-sources", "*.dsc")))
        check(len(dscs) == len(SOURCE_PACKAGES) and all(any(d.startswith(p + "_") for d in dscs) for p in SOURCE_PACKAGES),
              "debian-sources/ holds the source packages of %s (%s)" % (", ".join(SOURCE_PACKAGES), ", ".join(dscs)))
        for package in SOURCE_PACKAGES:
            requested = os.path.join(mingw, package, "requested.txt")
            said = open(requested, encoding="utf-8").read() if os.path.exists(requested) else ""
            check(said.startswith("local ") and os.path.isdir(os.path.join(mingw, package, "source")),
                  "the Windows build took %s from debian-sources/ and unpacked it (%r)" % (package, said))
        compiled = [p for p in SOURCE_PACKAGES if os.path.isdir(os.path.join(mingw, p, "build"))]
        check(not compiled, "the compiled libraries were used as they are keyed (%s), none built again (%s)"
              % (built.decode().strip(), ", ".join(compiled)))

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
