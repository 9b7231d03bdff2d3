#!/usr/bin/env python3
"""The release packages work on their own, as a user unpacks them.

    unpacked_package_test.py PACKAGE_DIR

Unpacks pelorin-VERSION-win32.zip and pelorin-VERSION-linux-i386.tar.gz from
PACKAGE_DIR, each into an empty folder whose path has spaces and characters
outside ASCII, and runs what is inside there: modhost.exe under Wine and
modhost, each from its own folder with a bare PATH (nothing of the build
tree in reach), `--version`, `info`, `validate`, `render` of the default
patch and of a patch from the package's docs/patches, `--list-examples` and
`--example`. The two packages' default renders must be the same bytes.

Each package carries the licence, the third-party notices, the changelog
and a README of its own system (README.txt in the zip, README in the
tarball), without build steps; in the zip they have CRLF line ends, in the
tarball LF. The Windows README says where the sources of libsndfile.dll and
of its codec DLLs are and what a replacement must be, the Linux README the
glibc and libstdc++ the binaries need (the newest symbol versions objdump
finds in them). pelorin.dll imports only DLLs of the system; modhost.exe
imports libsndfile.dll too, from the folder beside it (it does not start
without it), and says which libsndfile it runs with and its copyright;
libsndfile.dll imports the codec DLLs beside it, and they one another, and
no DLL is there that none imports. The binaries and DLLs are stripped and
have mode 0755. pelorin-VERSION-src.tar.gz holds the project's tree with
the SHA-256 of each file, the commit and the SOURCE_DATE_EPOCH it was made
from, and the Debian source packages of that libsndfile and of its codecs,
each file as its .dsc gives it (an upstream signature the archive's mirror
lacked aside).
"""

import glob
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import shutil
import tempfile
import zipfile

FOLDER = "Jürgen Müller/音 pelorin"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "ws2_32.dll",
               "shlwapi.dll"}
# What libsndfile.dll loads beside it, as cmake/MingwSndfile.cmake builds it.
CODEC_DLLS = {"libFLAC.dll", "libogg-0.dll", "libvorbis-0.dll", "libvorbisenc-2.dll", "libopus-0.dll",
              "libmpg123.dll", "libmp3lame-0.dll"}
# The Debian source packages of those, and of libsndfile.
SOURCE_PACKAGES = ["libsndfile", "libogg", "flac", "libvorbis", "opus", "mpg123", "lame"]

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
    said = out.splitlines()
    check(code == 0 and len(said) == 4 and said[0] == "modhost " + version and "MIT licence" in said[1]
          and said[2].startswith("libsndfile: libsndfile-1.") and "Copyright (C) Erik de Castro Lopo" in said[3],
          "%s: modhost --version says modhost %s, the licence, its libsndfile and libsndfile's copyright (%r)"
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


def check_texts(label, folder, readme, version):
    """The licence, the notices and the README a user of that system reads."""
    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    check(b"MIT License" in read("LICENSE") and b"Copyright (c) 2026 the Pelorin authors" in read("LICENSE"),
          label + ": LICENSE is the MIT licence of the Pelorin authors")
    notices = read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
    components = ["libsndfile", "CLI11", "nlohmann-json"]
    if label == "win32":
        components += ["mingw-w64 runtime", "winpthreads", "GCC runtime libraries"]
    check(all("Component: " + c in notices for c in components) and "GNU LESSER GENERAL PUBLIC LICENSE" in notices
          and "GCC RUNTIME LIBRARY EXCEPTION" in notices,
          label + ": THIRD-PARTY-NOTICES.txt names " + ", ".join(components) + " with the licence texts")
    check(("## " + version) in read("CHANGELOG.md").decode("utf-8"), label + ": CHANGELOG.md has version " + version)
    for name in ("LICENSE", "THIRD-PARTY-NOTICES.txt", "CHANGELOG.md"):
        data = read(name)
        if label == "win32":
            check(data.count(b"\n") > 0 and data.count(b"\r\n") == data.count(b"\n") and data.count(b"\r") == data.count(b"\n"),
                  "win32: %s has Windows line ends throughout" % name)
        else:
            check(b"\r" not in data, "linux-i386: %s has Unix line ends" % name)
    text = read(readme)
    lines = text.split(b"\n")[:-1]
    if label == "win32":
        check(text.endswith(b"\r\n") and all(line.endswith(b"\r") for line in lines),
              "win32: README.txt has Windows line ends throughout")
        wanted = [b"pelorin.dll", b"modhost.exe info", b".\\modhost.exe", b"docs\\patches",
                  # the LGPL's written offer: where the sources of libsndfile.dll and its codecs are
                  ("pelorin-%s-src.tar.gz" % version).encode(), b"debian-sources"]
        wanted += [("snapshot.debian.org/package/%s/" % p).encode() for p in SOURCE_PACKAGES]
        # and what a replacement of libsndfile.dll must be
        wanted += [b"named libsndfile.dll", b"sf_wchar_open"]
    else:
        check(b"\r" not in text, "linux-i386: README has Unix line ends")
        wanted = [b"apt-get install libc6:i386 libstdc++6:i386 libsndfile1:i386", b"./modhost info", b"docs/patches"]
        # The oldest C and C++ libraries the binaries run with, as objdump reads their needs.
        glibc, glibcxx = needed_versions([os.path.join(folder, n) for n in ("modhost", "pelorin.so")])
        wanted += [("glibc %s" % glibc).encode(), ("libstdc++ %s" % glibcxx).encode()]
    check(all(w in text for w in wanted), "%s: %s names %s" % (label, readme, b", ".join(wanted).decode()))
    steps = [w for w in (b"cmake", b"preset", b"scripts/", b"-dev", b"g++", b"ninja") if w in text.lower()]
    check(not steps, "%s: %s has no build steps (%s)" % (label, readme, b", ".join(steps).decode()))


def needed_versions(binaries):
    """The newest GLIBC_ and GLIBCXX_ symbol versions the ELF binaries need, as text."""
    needed = {"GLIBC": [], "GLIBCXX": []}
    for binary in binaries:
        out = subprocess.run(["objdump", "-T", binary], stdout=subprocess.PIPE, text=True, check=True).stdout
        for kind, number in re.findall(r"\b(GLIBC|GLIBCXX)_([0-9.]+)\b", out):
            needed[kind].append(tuple(int(n) for n in number.split(".")))
    return tuple(".".join(map(str, max(needed[k]))) for k in ("GLIBC", "GLIBCXX"))


def check_sources(packages, version):
    """The source archive: the project's tree and the source packages, whole."""
    path = os.path.join(packages, "pelorin-%s-src.tar.gz" % version)
    if not check(os.path.isfile(path), "the source archive pelorin-%s-src.tar.gz is there" % version):
        return
    top = "pelorin-%s-src/" % version
    with tarfile.open(path) as t:
        members = {m.name: m for m in t.getmembers()}
        check(all(top + f in members for f in ("CMakeLists.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt",
                                                  "sequencer/module.cpp", "tools/main.cpp")),
              "src: the project's tree is in the source archive")
        for package in SOURCE_PACKAGES:
            dscs = [n for n in members if n.startswith(top + "debian-sources/" + package + "_") and n.endswith(".dsc")]
            if not check(len(dscs) == 1, "src: one %s .dsc in debian-sources/ (%s)" % (package, dscs)):
                continue
            dsc = t.extractfile(members[dscs[0]]).read().decode("utf-8")
            named = re.findall(r"^ ([0-9a-f]{64}) \d+ (\S+)$", dsc.split("Checksums-Sha256:", 1)[-1], re.M)
            whole = bool(named)
            for digest, name in named:
                member = members.get(top + "debian-sources/" + name)
                if member is None and name.endswith(".asc"):
                    continue
                whole = whole and member is not None and \
                    hashlib.sha256(t.extractfile(member).read()).hexdigest() == digest
            check(whole, "src: every file the %s .dsc names is there, with its SHA-256 (%s)"
                  % (package, ", ".join(n for _, n in named)))
            check(any(".orig.tar." in n for _, n in named), "src: the %s .dsc names the upstream tarball" % package)
        # What it was made from: the commit and the time every entry carries,
        # and the SHA-256 of every file of the tree.
        said = t.extractfile(members[top + "release-source.txt"]).read().decode() if top + "release-source.txt" in members else ""
        commit = re.search(r"^commit ([0-9a-f]{40})$", said, re.M)
        epoch = re.search(r"^source-date-epoch (\d+)$", said, re.M)
        check(commit is not None and epoch is not None and all(m.mtime == int(epoch.group(1)) for m in members.values()),
              "src: release-source.txt names the commit and the SOURCE_DATE_EPOCH of every entry (%r)" % said)
        listing = t.extractfile(members[top + "release-files.sha256"]).read().decode() if top + "release-files.sha256" in members else ""
        listed = dict(reversed(line.split("  ", 1)) for line in listing.splitlines())
        tree = {n[len(top):] for n, m in members.items() if m.isfile() and not n.startswith(top + "debian-sources/")
                and n[len(top):] not in ("release-source.txt", "release-files.sha256")}
        check(set(listed) == tree and all(hashlib.sha256(t.extractfile(members[top + n]).read()).hexdigest() == d
                                          for n, d in listed.items()),
              "src: release-files.sha256 gives every file of the tree (%d) with its SHA-256" % len(tree))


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
        # A folder whose path has spaces and characters outside ASCII, as a
        # user's (C:\Users\Jürgen\...) has.
        top = tempfile.mkdtemp(prefix="pelorin-package-")
        work = os.path.join(top, FOLDER)
        os.makedirs(work)
        try:
            if package.endswith(".zip"):
                with zipfile.ZipFile(package) as z:
                    z.extractall(work)
                    modes = {i.filename: (i.external_attr >> 16) & 0o7777 for i in z.infolist()}
                for binary in ["pelorin.dll", "modhost.exe", "libsndfile.dll"] + sorted(CODEC_DLLS):
                    check(modes.get("pelorin-%s-win32/%s" % (version, binary)) == 0o755,
                          "win32: %s has mode 0755 in the zip" % binary)
            else:
                with tarfile.open(package) as t:
                    t.extractall(work)
            folder = os.path.join(work, "pelorin-%s-%s" % (version, label))
            windows = label == "win32"
            library, program = ("pelorin.dll", "modhost.exe") if windows else ("pelorin.so", "modhost")
            readme = "README.txt" if windows else "README"
            expected = {library, program, readme, "LICENSE", "THIRD-PARTY-NOTICES.txt", "CHANGELOG.md", "docs"}
            expected |= {"libsndfile.dll"} | CODEC_DLLS if windows else set()
            check(os.path.isdir(folder) and expected <= set(os.listdir(folder)),
                  "%s: one folder with %s" % (label, ", ".join(sorted(expected))))
            check(len(glob.glob(os.path.join(folder, "docs", "patches", "*.json"))) > 0, label + ": docs/patches")
            if failures:
                continue
            check_texts(label, folder, readme, version)
            if windows:
                codecs = {d.lower() for d in CODEC_DLLS}
                imported = set()
                for binary, allowed in ([("pelorin.dll", SYSTEM_DLLS), ("libsndfile.dll", SYSTEM_DLLS | codecs),
                                         ("modhost.exe", SYSTEM_DLLS | {"libsndfile.dll"})] +
                                        [(d, SYSTEM_DLLS | codecs) for d in sorted(CODEC_DLLS)]):
                    imported |= imported_dlls(os.path.join(folder, binary))
                    extra = imported_dlls(os.path.join(folder, binary)) - allowed
                    check(not extra, "win32: %s imports no DLL beyond %s (%s)"
                          % (binary, ", ".join(sorted(allowed - SYSTEM_DLLS)) or "the system's", ", ".join(sorted(extra))))
                check("libsndfile.dll" in imported_dlls(os.path.join(folder, program)),
                      "win32: modhost.exe imports libsndfile.dll")
                for binary in ["pelorin.dll", "modhost.exe", "libsndfile.dll"] + sorted(CODEC_DLLS):
                    sections = subprocess.run(["i686-w64-mingw32-objdump", "-h", os.path.join(folder, binary)],
                                              stdout=subprocess.PIPE, text=True, check=True).stdout
                    check(".debug_" not in sections, "win32: %s is stripped (no debug sections)" % binary)
                unused = {n for n in os.listdir(folder) if n.lower().endswith(".dll")} - {library} - \
                    {n for n in os.listdir(folder) if n.lower() in imported}
                check(not unused, "win32: every DLL in the folder is imported (%s)" % ", ".join(sorted(unused)))
                os.chmod(os.path.join(folder, program), 0o755)
                command = ["wine", program]
                env = bare_env({"WINEDEBUG": "-all"})
                # The DLL beside it is the one it loads: without it, it does not start.
                os.rename(os.path.join(folder, "libsndfile.dll"), os.path.join(work, "libsndfile.dll"))
                code, _, _ = run(command + ["--version"], folder, env)
                check(code != 0, "win32: modhost.exe does not start without the libsndfile.dll beside it")
                os.rename(os.path.join(work, "libsndfile.dll"), os.path.join(folder, "libsndfile.dll"))
            else:
                command = ["./" + program]
                env = bare_env()
            out = exercise(label, folder, command, version, env)
            renders[label] = [open(os.path.join(out, f), "rb").read() for f in ("render.wav", "steps.csv")]
        finally:
            shutil.rmtree(top, ignore_errors=True)
    if len(renders) == 2:
        check(renders["win32"] == renders["linux-i386"], "the two packages render the default patch byte for byte alike")
    check_sources(packages, version)
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
