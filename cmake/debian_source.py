#!/usr/bin/env python3
"""Fetches and unpacks Debian source packages without touching the
machine's apt configuration.

The deb-src entries are derived from the machine's own Debian entries (same
URIs, suites, components and signing key) and written to a private sources
list under WORK/apt, with private index and cache directories beside it. apt
checks the downloaded .dsc, tarballs and patches against the signed Sources
index (updated once for all the packages asked for); dpkg-source then checks
the files against the .dsc and applies Debian's patches.

    debian_source.py WORK PACKAGE[=VERSION]...
    debian_source.py --from DIR WORK PACKAGE[=VERSION]...

Each package is downloaded into WORK/PACKAGE/download and unpacked into
WORK/PACKAGE/source; without a version, the newest the archive has.

With --from, the packages are taken from DIR instead, a folder of source
packages (.dsc files and the files they name, as the release's source
archive holds them in debian-sources/): PACKAGE_*.dsc there, of VERSION if
given, and the files it names are copied to WORK/PACKAGE/download, each
checked against the .dsc's checksums before it is unpacked. Nothing is
fetched.
"""

import glob
import hashlib
import os
import pwd
import re
import shutil
import subprocess
import sys

APT_ETC = "/etc/apt"
DEBIAN_KEYRING = re.compile(r"/usr/share/keyrings/debian-archive-[^/]*\.(gpg|asc|pgp)$")
DEBIAN_URI = re.compile(r"/debian(-security)?/?$")


def deb822_stanzas(text):
    """The stanzas of a .sources file as dicts, comment lines dropped."""
    stanzas, current, key = [], {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                stanzas.append(current)
            current, key = {}, None
            continue
        if line[0] in " \t" and key:
            current[key] += "\n" + line.strip()
            continue
        key, _, value = line.partition(":")
        key = key.strip().lower()
        current[key] = value.strip()
    return stanzas


def entries_from_sources(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for stanza in deb822_stanzas(f.read()):
            if stanza.get("enabled", "yes").lower() == "no":
                continue
            if "deb" not in stanza.get("types", "").split():
                continue
            for uri in stanza.get("uris", "").split():
                entries.append({
                    "uri": uri,
                    "suites": stanza.get("suites", "").split(),
                    "components": stanza.get("components", "").split(),
                    "signed_by": stanza.get("signed-by", ""),
                })
    return entries


def entries_from_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line.startswith("deb "):
                continue
            words = line[4:].strip()
            options = {}
            if words.startswith("["):
                inside, _, words = words[1:].partition("]")
                for option in inside.split():
                    name, _, value = option.partition("=")
                    options[name.lower()] = value
            parts = words.split()
            if len(parts) < 2:
                continue
            entries.append({
                "uri": parts[0],
                "suites": [parts[1]],
                "components": parts[2:],
                "signed_by": options.get("signed-by", ""),
            })
    return entries


def debian_entries():
    """The machine's Debian archive entries: signed by the Debian archive
    keyring, or without a key of their own on a Debian archive URI (the
    keys of trusted.gpg.d then apply, as for the machine's own apt)."""
    entries = []
    if os.path.exists(os.path.join(APT_ETC, "sources.list")):
        entries += entries_from_list(os.path.join(APT_ETC, "sources.list"))
    for path in sorted(glob.glob(os.path.join(APT_ETC, "sources.list.d", "*.list"))):
        entries += entries_from_list(path)
    for path in sorted(glob.glob(os.path.join(APT_ETC, "sources.list.d", "*.sources"))):
        entries += entries_from_sources(path)
    kept = []
    for e in entries:
        key = e["signed_by"]
        if key.startswith("-----BEGIN"):
            continue  # an inline key: not the archive's keyring file
        if (key and DEBIAN_KEYRING.search(key)) or (not key and DEBIAN_URI.search(e["uri"])):
            if e["suites"] and e["components"]:
                kept.append(e)
    return kept


def write_sources_list(path, entries):
    lines = []
    for e in entries:
        option = " [signed-by=%s]" % e["signed_by"] if e["signed_by"] else ""
        for suite in e["suites"]:
            line = "deb-src%s %s %s %s\n" % (option, e["uri"], suite, " ".join(e["components"]))
            if line not in lines:  # the same archive named in two files
                lines.append(line)
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


def dsc_checksums(dsc):
    """(name, sha256) of each file the .dsc's Checksums-Sha256 names."""
    files, inside = [], False
    with open(dsc, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Checksums-Sha256:"):
                inside = True
            elif inside and line.startswith(" "):
                digest, _, name = line.split()
                files.append((name, digest))
            else:
                inside = False
    return files


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def unpack(dsc, source):
    """Unpacks the source package of `dsc` into `source`, Debian's patches
    applied. dpkg-source checks every file against the .dsc's checksums; it
    also warns that the uploader's signature cannot be checked without the
    developers' keyring, which the archive's signed index makes moot. An
    upstream tarball's own signature (.asc) that the mirror does not carry
    may be missing: it is no part of what is built, and the tarball it
    signs is still checked against the .dsc, here, before dpkg-source is
    told to skip its checks."""
    folder = os.path.dirname(os.path.abspath(dsc))
    missing = []
    for name, digest in dsc_checksums(dsc):
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            if not name.endswith(".asc"):
                sys.exit("debian_source: %s names %s, which is not there" % (dsc, name))
            missing.append(name)
        elif sha256(path) != digest:
            sys.exit("debian_source: %s does not match the SHA-256 %s gives" % (name, os.path.basename(dsc)))
    if os.path.exists(source):
        shutil.rmtree(source)
    command = ["dpkg-source", "--no-copy"] + (["--no-check"] if missing else []) + ["-x", dsc, source]
    unpacked = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if unpacked.returncode != 0:
        sys.exit("debian_source: dpkg-source failed:\n" + unpacked.stdout)


def dsc_version(dsc):
    with open(dsc, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Version:"):
                return line.split(":", 1)[1].strip()
    return ""


def copy_local(folder, download, package, version):
    """PACKAGE's .dsc in FOLDER (of VERSION, if given) and its files, into
    DOWNLOAD; a missing upstream signature (.asc) is left to unpack()."""
    found = [d for d in sorted(glob.glob(os.path.join(folder, glob.escape(package) + "_*.dsc")))
             if not version or dsc_version(d) == version]
    if len(found) != 1:
        sys.exit("debian_source: expected one %s .dsc%s in %s, found %d"
                 % (package, " of version " + version if version else "", folder, len(found)))
    for name in [os.path.basename(found[0])] + [name for name, _ in dsc_checksums(found[0])]:
        if os.path.basename(name) != name:
            sys.exit("debian_source: %s names a file outside its folder: %s" % (found[0], name))
        if os.path.exists(os.path.join(folder, name)):
            shutil.copyfile(os.path.join(folder, name), os.path.join(download, name))


def fetch_with_apt(work, wanted):
    """Downloads each (package, version) of WANTED into WORK/PACKAGE/download,
    after one update of the private index."""
    entries = debian_entries()
    if not entries:
        sys.exit("debian_source: no Debian archive entry in %s/sources.list{,.d}" % APT_ETC)

    state = os.path.join(work, "apt")
    etc = os.path.join(state, "etc")
    lists = os.path.join(state, "lists")
    cache = os.path.join(state, "cache")
    for d in (os.path.join(etc, "sources.list.d"), os.path.join(lists, "partial"),
              os.path.join(cache, "archives", "partial")):
        os.makedirs(d, exist_ok=True)
    write_sources_list(os.path.join(etc, "sources.list"), entries)

    # As root, apt downloads as its own unprivileged user: let it write here.
    try:
        apt_uid = pwd.getpwnam("_apt").pw_uid if os.geteuid() == 0 else None
    except KeyError:
        apt_uid = None

    def writable(d):
        os.makedirs(d, exist_ok=True)
        if apt_uid is not None:
            os.chown(d, apt_uid, -1)

    for d in (os.path.join(lists, "partial"), os.path.join(cache, "archives", "partial")):
        writable(d)

    apt = ["apt-get", "-q",
           "-o", "Dir::Etc::SourceList=" + os.path.join(etc, "sources.list"),
           "-o", "Dir::Etc::SourceParts=" + os.path.join(etc, "sources.list.d"),
           "-o", "Dir::State::Lists=" + lists,
           "-o", "Dir::Cache=" + cache]
    subprocess.run(apt + ["update"], check=True, stdout=subprocess.DEVNULL)
    for package, version in wanted:
        download = os.path.join(work, package, "download")
        writable(download)
        # A file apt cannot fetch fails the download; unpack() then judges
        # whether what came is whole.
        subprocess.run(apt + ["source", "--download-only", package + ("=" + version if version else "")],
                       cwd=download, stdout=subprocess.DEVNULL)


def main():
    args = sys.argv[1:]
    local = None
    if args[:1] == ["--from"] and len(args) >= 2:
        local, args = os.path.abspath(args[1]), args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    work = os.path.abspath(args[0])
    wanted = [(package, version) for package, _, version in (arg.partition("=") for arg in args[1:])]

    for package, _ in wanted:
        download = os.path.join(work, package, "download")
        if os.path.exists(download):
            shutil.rmtree(download)
        os.makedirs(download)
    if local is not None:
        for package, version in wanted:
            copy_local(local, os.path.join(work, package, "download"), package, version)
    else:
        fetch_with_apt(work, wanted)

    for package, _ in wanted:
        download = os.path.join(work, package, "download")
        dscs = sorted(glob.glob(os.path.join(download, glob.escape(package) + "_*.dsc")))
        if len(dscs) != 1:
            sys.exit("debian_source: expected one %s .dsc in %s, found %d" % (package, download, len(dscs)))
        unpack(dscs[0], os.path.join(work, package, "source"))


if __name__ == "__main__":
    main()
