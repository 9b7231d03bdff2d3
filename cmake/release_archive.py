#!/usr/bin/env python3
"""Packs a release archive whose bytes depend only on what is packed.

    release_archive.py folder OUTPUT FOLDER
        FOLDER, under its own name, into OUTPUT (.zip or .tar.gz).
    release_archive.py source OUTPUT TOP TREE COMMIT DSC...
        The project's tree under TOP/, each Debian source package DSC with
        the files it names under TOP/debian-sources/ (each checked against
        its SHA-256 there first; an upstream tarball's signature (.asc) that
        the archive's mirror did not carry may be missing, and
        cmake/debian_source.py unpacks without it), and under TOP/ two
        files that say what the archive was made from: release-source.txt
        (the commit and SOURCE_DATE_EPOCH) and release-files.sha256 (the
        SHA-256 of every file of the tree, as `sha256sum -c` reads it), into
        OUTPUT (.tar.gz). TREE is a `git archive` of the commit, or the
        folder of an unpacked source archive, whose tree is the files its
        release-files.sha256 names.
    release_archive.py check-tree FOLDER
        Exits 1, naming them, when the files of an unpacked source archive
        are not those of its release-files.sha256: one changed or missing,
        or one more than those outside what its .gitignore leaves out.

Every entry carries the time SOURCE_DATE_EPOCH (which must be set), owner
and group 0, mode 0755 for directories and for files their owner may run,
0644 for the rest; entries are sorted by name, and the gzip header holds
neither a file name nor a time of its own. So the files' times, owners,
the umask and the directory a build ran in make no difference.
"""

import fnmatch
import gzip
import hashlib
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

from debian_source import dsc_checksums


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
    """The (name, sha256) of each file the .dsc's Checksums-Sha256 names, read
    as the fetch reads it (debian_source.py), and at least one."""
    named = dsc_checksums(dsc)
    if not named:
        sys.exit("release_archive: %s names no files under Checksums-Sha256" % dsc)
    return named


RELEASE_SOURCE = "release-source.txt"
RELEASE_FILES = "release-files.sha256"
DEBIAN_SOURCES = "debian-sources"


def tree_from_git_tar(git_tar):
    """(path, executable, data) of each file of a `git archive` tar."""
    files = []
    with tarfile.open(git_tar) as tar:
        for member in tar.getmembers():
            if member.name == "pax_global_header" or member.type == tarfile.XGLTYPE or member.isdir():
                continue
            if not member.isfile():
                sys.exit("release_archive: %s is no regular file; the tree holds files only" % member.name)
            files.append((member.name, bool(member.mode & stat.S_IXUSR), tar.extractfile(member).read()))
    return files


def listed_files(folder):
    """The paths an unpacked source archive's release-files.sha256 names, with their SHA-256."""
    listed = []
    with open(os.path.join(folder, RELEASE_FILES), encoding="utf-8") as f:
        for line in f:
            digest, _, name = line.rstrip("\n").partition("  ")
            listed.append((name, digest))
    return listed


def ignored(path, patterns):
    """Whether a .gitignore of simple patterns ("/dir/", "*.ext") leaves PATH out."""
    for p in patterns:
        if p.startswith("/") and p.endswith("/"):
            if (path + "/").startswith(p[1:]):
                return True
        elif any(fnmatch.fnmatch(part, p) for part in path.split("/")):
            return True
    return False


def tree_problems(folder):
    """What differs between an unpacked source archive's files and its list."""
    listed = dict(listed_files(folder))
    problems = []
    for name, digest in sorted(listed.items()):
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.islink(path):
            problems.append("missing: " + name)
            continue
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                problems.append("changed: " + name)
    patterns = []
    if os.path.isfile(os.path.join(folder, ".gitignore")):
        with open(os.path.join(folder, ".gitignore"), encoding="utf-8") as f:
            patterns = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    for root, dirs, files in os.walk(folder):
        relative = os.path.relpath(root, folder).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        dirs[:] = sorted(d for d in dirs if not ignored(prefix + d + "/", patterns)
                         and (prefix + d) != DEBIAN_SOURCES)
        for f in sorted(files):
            name = prefix + f
            if name not in listed and name not in (RELEASE_SOURCE, RELEASE_FILES) and not ignored(name, patterns):
                problems.append("not in the archive: " + name)
    return problems


def tree_from_folder(folder):
    """(path, executable, data) of each file an unpacked source archive lists."""
    problems = tree_problems(folder)
    if problems:
        sys.exit("release_archive: %s is not the tree its %s names:\n  %s"
                 % (folder, RELEASE_FILES, "\n  ".join(problems)))
    files = []
    for name, _ in listed_files(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            files.append((name, bool(os.stat(path).st_mode & stat.S_IXUSR), f.read()))
    return files


def source_entries(top, tree, commit, dscs, epoch):
    files = tree_from_folder(tree) if os.path.isdir(tree) else tree_from_git_tar(tree)
    entries = [Entry(top, "dir", 0o755)]
    folders = set()
    for name, executable, data in files:
        parts = name.split("/")
        folders.update("/".join(parts[:i]) for i in range(1, len(parts)))
        entries.append(Entry(top + "/" + name, "file", normal_mode(executable), data))
    entries += [Entry(top + "/" + d, "dir", 0o755) for d in sorted(folders)]
    listing = "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                      for name, _, data in sorted(files))
    entries.append(Entry(top + "/" + RELEASE_FILES, "file", 0o644, listing.encode()))
    said = "commit %s\nsource-date-epoch %d\n" % (commit, epoch)
    entries.append(Entry(top + "/" + RELEASE_SOURCE, "file", 0o644, said.encode()))
    debian = top + "/" + DEBIAN_SOURCES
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
    if len(args) == 2 and args[0] == "check-tree":
        problems = tree_problems(args[1])
        for p in problems:
            print(p)
        return 1 if problems else 0
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("release_archive: SOURCE_DATE_EPOCH must be set to a time in seconds")
    if len(args) == 3 and args[0] == "folder":
        output, entries = args[1], folder_entries(args[2])
    elif len(args) >= 6 and args[0] == "source":
        output, entries = args[1], source_entries(args[2], args[3], args[4], args[5:], int(epoch))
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
