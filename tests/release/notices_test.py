#!/usr/bin/env python3
"""Everything of others that a shipped binary contains or loads is named in
THIRD-PARTY-NOTICES.txt.

    notices_test.py SOURCE_DIR BUILD_DIR...

For each build (the linux and win32 presets) and each binary it ships
(pelorin.so / pelorin.dll, modhost / modhost.exe, libsndfile.dll and the
codec DLLs it loads), gathers
what went into it:
- the libraries it loads: the ELF's NEEDED entries, the PE's imported DLLs;
- what its link took code from, read from the link map beside it
  (BINARY.map): the archive members included and the files loaded;
- the headers its objects were compiled with, from ninja's dependency log,
  which is where header-only libraries (CLI11, nlohmann-json) show;
and names the component each comes from by where the file lies. Each
component must have its "Component:" section in the notices. A file no rule
places fails too: a new library is then either named by a rule here and
given its notice, or the link is wrong. The system's own libraries (the
DLLs of Windows, the C library on Linux) are part of the system.

Exits 1 when anything is missing.
"""

import os
import re
import subprocess
import sys

OWN = "the project's own code"
SYSTEM = "the system"
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
                "ws2_32.dll", "shlwapi.dll"}
LINUX_LIBRARIES = re.compile(r"^(libc|libm|libdl|libpthread|librt)\.so\.\d+$|^ld-linux\.so\.2$")
GCC_FILES = re.compile(r"^(libgcc|libstdc\+\+|libsupc\+\+|libssp|libatomic|libquadmath|crtbegin|crtend|crtfastmath)")
WINPTHREADS_FILES = re.compile(r"^(libwinpthread|libpthread|pthread|sched\.h|semaphore\.h)")
# The Windows build's libsndfile and the codecs it loads, each built in
# sndfile-mingw/PACKAGE/ from Debian's source package, by the names of their
# DLLs and import libraries and by the folder of their build.
SNDFILE_PACKAGES = {"libsndfile": "libsndfile", "libogg": "libogg", "flac": "FLAC", "libvorbis": "libvorbis",
                    "opus": "Opus", "mpg123": "mpg123", "lame": "LAME"}
LIBRARY_NAMES = [(re.compile(r"^libsndfile"), "libsndfile"), (re.compile(r"^libogg"), "libogg"),
                 (re.compile(r"^libflac", re.I), "FLAC"), (re.compile(r"^libvorbis"), "libvorbis"),
                 (re.compile(r"^libopus"), "Opus"), (re.compile(r"^libmpg123"), "mpg123"),
                 (re.compile(r"^libmp3lame"), "LAME")]
# A link-time optimised link's own code, written by GCC to temporary objects.
LTO_OBJECT = re.compile(r"\.ltrans\d*\.ltrans\.o$|\.debug\.temp\.o$|\.ltrans\.o$")


def component_of(path, roots):
    """The component a file the build used comes from, or None when no rule places it."""
    real = os.path.realpath(path)
    name = os.path.basename(real)
    if name in ("sndfile.h", "sndfile.hh"):
        return "libsndfile"
    for pattern, component in LIBRARY_NAMES:
        if pattern.match(name):
            return component
    if real.startswith("/usr/include/CLI/"):
        return "CLI11"
    if real.startswith("/usr/include/nlohmann/"):
        return "nlohmann-json"
    built = re.search(r"/sndfile-mingw/([^/]+)/", real)
    if built and built.group(1) in SNDFILE_PACKAGES:
        return SNDFILE_PACKAGES[built.group(1)]  # the Windows build's own build of it, and its objects
    if LTO_OBJECT.search(name) or any(real.startswith(r + os.sep) for r in roots):
        return OWN
    if real.startswith(("/usr/i686-w64-mingw32/", "/usr/share/mingw-w64/")):
        return "winpthreads" if WINPTHREADS_FILES.match(name) else "mingw-w64 runtime"
    if real.startswith("/usr/lib/gcc/") or real.startswith("/usr/include/c++/") or GCC_FILES.match(name):
        return "GCC runtime libraries"
    # glibc's headers, start files and libc_nonshared.a (whose licence lets
    # any program link them), and the shared C library itself.
    if re.match(r"^/(usr/)?(lib32|lib/i386-linux-gnu|include|lib/ld-linux)", real) or real == "/lib/ld-linux.so.2":
        return SYSTEM
    return None


def loaded_libraries(binary):
    """(name, component) of each library the binary names to load."""
    pe = binary.endswith((".dll", ".exe"))
    objdump = "i686-w64-mingw32-objdump" if pe else "objdump"
    out = subprocess.run([objdump, "-p", binary], stdout=subprocess.PIPE, text=True, check=True).stdout
    found = []
    for name in re.findall(r"DLL Name: (\S+)" if pe else r"NEEDED\s+(\S+)", out):
        lower = name.lower()
        library = [c for pattern, c in LIBRARY_NAMES if pattern.match(name)]
        if library:
            found.append((name, library[0]))
        elif (pe and lower in WINDOWS_DLLS) or (not pe and LINUX_LIBRARIES.match(name)):
            found.append((name, SYSTEM))
        elif not pe and GCC_FILES.match(name):
            found.append((name, "GCC runtime libraries"))
        else:
            found.append((name, None))
    return found


def linked_files(map_path, build):
    """The files a link map says the link loaded or took archive members
    from, and the project's own objects among them (as ninja names them)."""
    files, objects = set(), set()
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            member = re.match(r"^(\S+\.(?:a|lib))\(([^)]+)\)$", line.rstrip("\n"))
            loaded = re.match(r"^LOAD (\S+)$", line.rstrip("\n"))
            if member:
                archive = member.group(1)
                files.add(os.path.normpath(os.path.join(build, archive)))
                objects.add((archive, member.group(2)))
            elif loaded:
                files.add(os.path.normpath(os.path.join(build, loaded.group(1))))
                if loaded.group(1).endswith((".o", ".obj")) and not os.path.isabs(loaded.group(1)):
                    objects.add((None, loaded.group(1)))
    return files, objects


def header_dependencies(build):
    """ninja's dependency log: object (relative to the build) -> the files it was compiled from."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE, text=True, check=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            current = line.split(":", 1)[0]
            deps[current] = []
        elif line.strip() and current:
            deps[current].append(os.path.normpath(os.path.join(build, line.strip())))
    return deps


def compiled_from(objects, deps):
    """The headers and sources of the objects a link took."""
    files = set()
    for archive, member in objects:
        if archive is None:
            files.update(deps.get(member, []))
            continue
        # tools/libmodhost_commands.a(info.cpp.o) is tools/CMakeFiles/modhost_commands.dir/.../info.cpp.o
        folder, library = os.path.split(archive)
        target = re.sub(r"^lib", "", re.sub(r"\.(a|lib)$", "", library))
        prefix = os.path.join(folder, "CMakeFiles", target + ".dir") + "/"
        for obj, used in deps.items():
            if obj.startswith(prefix) and obj.endswith("/" + member):
                files.update(used)
    return files


def uses_of(build, source):
    """(binary path, component, evidence) of everything the build's shipped binaries use."""
    roots = [source, build]
    windows = os.path.exists(os.path.join(build, "modhost.exe"))
    binaries = ["pelorin.dll", "modhost.exe", "libsndfile.dll"] if windows else ["pelorin.so", "modhost"]
    deps = header_dependencies(build)
    found = []
    for binary in binaries:
        path = os.path.join(build, binary)
        uses = {}  # component -> what showed it
        for name, component in loaded_libraries(path):
            uses.setdefault(component, []).append("loads " + name)
            # The codec DLLs libsndfile.dll loads are shipped beside it.
            if windows and binary != "modhost.exe" and name not in binaries and \
                    os.path.exists(os.path.join(build, name)) and component not in (SYSTEM, None):
                binaries.append(name)
        # libsndfile.dll and the codec DLLs are linked by their own
        # projects' builds, whose relative paths their maps give from that
        # build's directory; their headers are their own.
        own = binary in ("pelorin.dll", "modhost.exe", "pelorin.so", "modhost")
        package = [p for p, c in SNDFILE_PACKAGES.items() if c == component_of(binary, roots)]
        files, objects = linked_files(path + ".map", build if own else
                                      os.path.join(build, "sndfile-mingw", package[0] if package else "", "build"))
        if not objects:
            sys.exit("FAIL: %s: the link map names none of its objects" % path)
        for f in sorted(files):
            uses.setdefault(component_of(f, roots), []).append("links " + f)
        for f in sorted(compiled_from(objects, deps) if own else []):
            uses.setdefault(component_of(f, roots), []).append("compiles " + f)
        found += [(path, component, evidence) for component, evidence in uses.items()]
    return found


def missing(uses, named):
    """The failures: a use of no known component, or of one the notices do not name."""
    failures = []
    for path, component, evidence in uses:
        if component is None:
            failures.append("%s: no component is known for: %s" % (path, "; ".join(evidence[:5])))
        elif component not in (OWN, SYSTEM) and component not in named:
            failures.append("%s: uses %s (%s), which THIRD-PARTY-NOTICES.txt does not name"
                            % (path, component, evidence[0]))
    return failures


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source = os.path.realpath(sys.argv[1])
    with open(os.path.join(source, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as f:
        named = set(re.findall(r"^Component: (.+)$", f.read(), re.M))
    uses = []
    for build in sys.argv[2:]:
        uses += uses_of(os.path.realpath(build), source)
    for path, component, evidence in sorted(uses, key=lambda u: (u[0], str(u[1]))):
        print("%s: %s: %s (%d files, e.g. %s)" % ("ok" if component else "??", os.path.basename(path),
                                                  component, len(evidence), evidence[0]))
    failures = missing(uses, named)
    # The check proves itself: without any one of the components found, it fails.
    for component in sorted({c for _, c, _ in uses if c not in (None, OWN, SYSTEM)}):
        if not missing(uses, named - {component}):
            failures.append("the check passes without the notice of %s, which a binary uses" % component)
    for f in failures:
        print("FAIL: " + f)
    print("%d uses checked, %d failed" % (len(uses), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
