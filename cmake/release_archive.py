#!/usr/bin/env python3
"""Packs a release archive whose bytes depend only on what is packed.

    release_archive.py folder OUTPUT FOLDER
        FOLDER, under its own name, into OUTPUT (.zip or .tar.gz).
    release_archive.py source OUTPUT TOP GIT_TAR DSC...
        The members of GIT_TAR (a `git archive` of the project's tree) under
        TOP/, and each Debian source package DSC with the files it names
        under TOP/debian-sources/, into OUTPUT (.tar.gz). Each file a .dsc
        names is checked against its SHA-256 there first; an upstream
        tarball's signature (.asc) that the archive's mirror did not carry
        may be missing (cmake/debian_source.py unpacks without it).

Every entry carries the time SOURCE_DATE_EPOCH (which must be set), owner
and group 0, mode 0755 for directories and for files their owner may run,
0644 for the rest; entries are sorted by name, and the gzip header holds
neither a file name nor a time of its own. So the files' times, owners,
the umask and the directory a build ran in make no difference.
"""

import gzip
import hashlib
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


class Entry:
    def __init__(self, name, kind, mode=0o644, data=b"", target=""):
        self.name, self.kind, self.mode, self.data, self.target = name, kind, mode, data, target


def normal_mode(executable):
    return 0o755 if executable else 0o644


def folder_entries(folder):
    top = os.path.basename(os.path.normpath(folder))
    entries = [Entry(top, "dir", 0o755)]
    for root, dirs, files in os.walk(folder):
        relative = os.path.relpath(root, folder)
        prefix = top if relative == "." else top + "/" + relative.replace(os.sep, "/")
        for d in dirs:
            entries.append(Entry(prefix + "/" + d, "dir", 0o755))
        for f in files:
            path = os.path.join(root, f)
            if os.path.islink(path):
                sys.exit("release_archive: %s is a symbolic link; a package holds files only" % path)
            with open(path, "rb") as data:
                entries.append(Entry(prefix + "/" + f, "file", normal_mode(os.stat(path).st_mode & stat.S_IXUSR),
                                     data.read()))
    return entries


def dsc_files(dsc):
    """The .dsc and the (name, sha256) of each file its Checksums-Sha256 names."""
    named, inside = [], False
    with open(dsc, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Checksums-Sha256:"):
                inside = True
                continue
            if inside and line[:1] == " ":
                digest, _, name = line.split()
                named.append((name, digest))
            elif inside:
                break
    if not named:
        sys.exit("release_archive: %s names no files under Checksums-Sha256" % dsc)
    return named


def source_entries(top, git_tar, dscs):
    entries = [Entry(top, "dir", 0o755)]
    with tarfile.open(git_tar) as tar:
        for member in tar.getmembers():
            if member.name == "pax_global_header" or member.type == tarfile.XGLTYPE:
                continue
            name = top + "/" + member.name.rstrip("/")
            if member.isdir():
                entries.append(Entry(name, "dir", 0o755))
            elif member.issym():
                entries.append(Entry(name, "link", 0o777, target=member.linkname))
            elif member.isfile():
                entries.append(Entry(name, "file", normal_mode(member.mode & stat.S_IXUSR),
                                     tar.extractfile(member).read()))
    debian = top + "/debian-sources"
    entries.append(Entry(debian, "dir", 0o755))
    for dsc in dscs:
        folder = os.path.dirname(os.path.abspath(dsc))
        for name, digest in [(os.path.basename(dsc), None)] + dsc_files(dsc):
            path = os.path.join(folder, name)
            if name.endswith(".asc") and not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if digest is not None and hashlib.sha256(data).hexdigest() != digest:
                sys.exit("release_archive: %s does not match the SHA-256 its .dsc gives" % name)
            entries.append(Entry(debian + "/" + name, "file", 0o644, data))
    return entries


def write_tar_gz(output, entries, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e.name)
            info.mtime, info.mode = epoch, e.mode
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if e.kind == "dir":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif e.kind == "link":
                info.type, info.linkname = tarfile.SYMTYPE, e.target
                tar.addfile(info)
            else:
                info.size = len(e.data)
                tar.addfile(info, io.BytesIO(e.data))
    with open(output, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=epoch, compresslevel=9) as z:
            z.write(raw.getvalue())


def write_zip(output, entries, epoch):
    # A zip's times are local times of day without a zone, from 1980 on:
    # the epoch's time in UTC, as for the tarball.
    when = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(output, "w") as z:
        for e in entries:
            if e.kind == "link":
                sys.exit("release_archive: a zip holds no symbolic link (%s)" % e.name)
            directory = e.kind == "dir"
            info = zipfile.ZipInfo(e.name + ("/" if directory else ""), date_time=when)
            info.create_system = 3  # the modes below are Unix modes
            info.external_attr = ((stat.S_IFDIR if directory else stat.S_IFREG) | e.mode) << 16
            if directory:
                info.external_attr |= 0x10  # and MS-DOS's directory flag
            info.compress_type = zipfile.ZIP_STORED if directory else zipfile.ZIP_DEFLATED
            z.writestr(info, e.data, compresslevel=9)


def main():
    args = sys.argv[1:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("release_archive: SOURCE_DATE_EPOCH must be set to a time in seconds")
    if len(args) == 3 and args[0] == "folder":
        output, entries = args[1], folder_entries(args[2])
    elif len(args) >= 5 and args[0] == "source":
        output, entries = args[1], source_entries(args[2], args[3], args[4:])
    else:
        sys.exit(__doc__)
    entries.sort(key=lambda e: e.name)
    writers = {".zip": write_zip, ".tar.gz": write_tar_gz}
    suffix = next((s for s in writers if output.endswith(s)), None)
    if suffix is None:
        sys.exit("release_archive: OUTPUT must end in .zip or .tar.gz: " + output)
    # Written whole under a hidden name first: a failed run leaves no
    # package that looks complete.
    partial = os.path.join(os.path.dirname(output) or ".", "." + os.path.basename(output) + ".partial")
    try:
        writers[suffix](partial, entries, int(epoch))
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


if __name__ == "__main__":
    main()
