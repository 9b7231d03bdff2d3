#!/usr/bin/env python3
"""Both builds read the same sound files alike: files past 2 and 4 GiB, and
every coded format.

    same_input_render_test.py LINUX_BUILD WIN32_BUILD

Large files: a 2.2 GB RIFF WAV (32-bit float) and a 4.4 GB RF64 (64-bit
float), each of 1024 channels at 1000 Hz, so that one frame is 4 or 8 KiB
and a render of nine minutes reads the whole file. They are written sparse:
only the header and the few pages that hold the samples the patch plays
take room on the disk, and the folder is removed at the end. The Clock is
the last channel, pulsing only in the last twenty seconds, and In1 the
first, which rises to 3 V in the last ten, so that the steps come only from
bytes past 2 GiB (past 4 GiB in the RF64). Both builds must render the same
render.wav and steps.csv, and steps must be there.

Coded formats: the Linux build's libsndfile writes a played clock as FLAC,
Ogg Vorbis, Opus and MP3 (pelorin_sound_file_tool). Each renders on both
builds; a FLAC file (lossless) renders the same bytes on both. For the lossy
ones each build's tool decodes the file, and the largest difference between
the two decodings must stay within what docs/patches/inputs.md says.

Exits 1 when anything differs, 2 when a program fails.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 1000
CHANNELS = 1024
FRAMES = 537109          # x 4 KiB = 2.2 GB; x 8 KiB = 4.4 GB
SECONDS = 540
# The largest difference between the two builds' decodings of a lossy file,
# in full scale (1.0 = 10 V), as docs/patches/inputs.md gives it.
LOSSY_BOUND = {"ogg": 1e-6, "opus": 1e-6, "mp3": 1e-6}


def run(command, cwd):
    env = dict(os.environ, WINEDEBUG="-all")
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        print("FAIL: %s exited %d:\n%s%s" % (" ".join(command), done.returncode, done.stdout, done.stderr))
        sys.exit(2)
    return done.stdout


def write_large(path, rf64):
    """The sparse file: its header, then the samples the patch plays."""
    width = 8 if rf64 else 4
    frame = CHANNELS * width
    data = FRAMES * frame
    fmt = struct.pack("<HHIIHH", 3, CHANNELS, RATE, RATE * frame, frame, 8 * width)
    if rf64:
        header = (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" +
                  b"ds64" + struct.pack("<IQQQI", 28, 80 - 8 + data, data, FRAMES, 0) +
                  b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF))
    else:
        header = (b"RIFF" + struct.pack("<I", 4 + 24 + 8 + data) + b"WAVE" +
                  b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", data))
    pack = "<d" if rf64 else "<f"
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + data)

        def put(at, channel, value):
            f.seek(len(header) + at * frame + channel * width)
            f.write(struct.pack(pack, value))

        for at in range(FRAMES - 20 * RATE, FRAMES):
            if at % 125 < 10:
                put(at, CHANNELS - 1, 0.5)  # the Clock: 5 V pulses at 8 Hz
            if at >= FRAMES - 10 * RATE:
                put(at, 0, 0.3)             # In1: 3 V
    return len(header)


def render(build, windows, patch, out, work):
    program = (["wine", os.path.join(build, "modhost.exe")] if windows else [os.path.join(build, "modhost")])
    run(program + ["render", "--patch", patch, "--out", out, "--quiet"] + (
        ["--sample-rate", str(RATE), "--channels", "Output,Position,Out1"] if patch.startswith("large") else []),
        work)
    files = {}
    for name in ("render.wav", "steps.csv"):
        with open(os.path.join(work, out, name), "rb") as f:
            files[name] = f.read()
    return files


def steps_after(csv, clock):
    rows = csv.decode().splitlines()[1:]
    return sum(1 for r in rows if int(r.split(",")[0]) >= clock and r.split(",")[3].startswith("Out"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    linux_build, windows_build = (os.path.abspath(a) for a in sys.argv[1:])
    # Beside the build, on a disk (a sparse file needs one that keeps holes).
    work = tempfile.mkdtemp(prefix="same-input-", dir=windows_build)
    failures = []
    try:
        for name, rf64 in (("large.wav", False), ("large.rf64", True)):
            header = write_large(os.path.join(work, name), rf64)
            size = os.path.getsize(os.path.join(work, name))
            patch = name + ".json"
            with open(os.path.join(work, patch), "w") as f:
                f.write('{"seconds": %d, "levels": {"Clock": {"file": "%s", "channel": %d}, '
                        '"In1": {"file": "%s", "channel": 1}}}' % (SECONDS, name, CHANNELS, name))
            linux = render(linux_build, False, patch, "linux-" + name, work)
            windows = render(windows_build, True, patch, "windows-" + name, work)
            os.remove(os.path.join(work, name))
            # The first frame whose bytes lie past 2 GiB (4 GiB).
            past = ((4 if rf64 else 2) * 2 ** 30 - header) // (CHANNELS * (8 if rf64 else 4)) + 1
            steps = steps_after(linux["steps.csv"], past)
            same = linux == windows
            print("%s: %s (%d bytes, %d steps from frame %d on)" % ("same" if same and steps else "FAIL", name,
                                                                     size, steps, past))
            if not same:
                failures.append("%s: the two builds' renders differ" % name)
            if not steps:
                failures.append("%s: no step from the bytes past %d GiB" % (name, 4 if rf64 else 2))

        for codec in ("flac", "ogg", "opus", "mp3"):
            name = "clock." + codec
            run([os.path.join(linux_build, "pelorin_sound_file_tool"), "write", codec, name], work)
            patch = codec + ".json"
            with open(os.path.join(work, patch), "w") as f:
                f.write('{"seconds": 4, "levels": {"Clock": {"file": "%s"}, "In1": {"file": "%s"}}}' % (name, name))
            run([os.path.join(linux_build, "modhost"), "render", "--patch", patch, "--sample-rate", "48000",
                 "--quiet", "--out", "linux-" + codec], work)
            run(["wine", os.path.join(windows_build, "modhost.exe"), "render", "--patch", patch, "--sample-rate",
                 "48000", "--quiet", "--out", "windows-" + codec], work)
            same = all(open(os.path.join(work, "linux-" + codec, n), "rb").read() ==
                       open(os.path.join(work, "windows-" + codec, n), "rb").read()
                       for n in ("render.wav", "steps.csv"))
            run([os.path.join(linux_build, "pelorin_sound_file_tool"), "decode", name, codec + ".linux.f32"], work)
            run(["wine", os.path.join(windows_build, "pelorin_sound_file_tool.exe"), "decode", name,
                 codec + ".windows.f32"], work)
            decoded = []
            for side in ("linux", "windows"):
                with open(os.path.join(work, codec + "." + side + ".f32"), "rb") as f:
                    raw = f.read()
                decoded.append(struct.unpack("<%df" % (len(raw) // 4), raw))
            largest = max((abs(a - b) for a, b in zip(*decoded)), default=0.0)
            lengths = [len(d) for d in decoded]
            if codec == "flac":
                ok = same and largest == 0.0 and lengths[0] == lengths[1]
                print("%s: %s renders the same bytes on both (decodings %s)" % ("same" if ok else "FAIL", name,
                                                                               "equal" if largest == 0 else "differ"))
                if not ok:
                    failures.append("%s: the two builds differ" % name)
            else:
                ok = lengths[0] == lengths[1] and largest <= LOSSY_BOUND[codec]
                print("%s: %s renders on both (renders %s; decodings differ by up to %.3g of full scale, %d and %d "
                      "frames)" % ("ok" if ok else "FAIL", name, "the same" if same else "differ", largest,
                                   lengths[0], lengths[1]))
                if not ok:
                    failures.append("%s: the decodings differ by %.3g (allowed %.3g) or in length %s"
                                    % (name, largest, LOSSY_BOUND[codec], lengths))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
