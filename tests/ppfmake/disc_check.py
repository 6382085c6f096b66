#!/usr/bin/env python3
"""ppfmake on disc images, run as a user would (under Wine too), with the sector codes checked
by a route of their own: the EDC through crcmod's generic CRC-32, the P and Q parity through the
syndromes of their Reed-Solomon codes, computed here from GF(2^8) tables built here.

    disc_check.py --ppfmake <exe> [--emulator "wine"] --work <folder> [--group <name>]

Groups: sectors (e over every sector layout), create (c, --fix-ecc and s on raw images),
discs (c on two cue sheets and on two folders), iso (s listing the files a patch changes)."""
import argparse
import os
import shlex
import shutil
import subprocess
import sys

import crcmod

RAW = 2352
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
# x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits reflected, no inversion either way.
edc_of = crcmod.mkCrcFun(0x18001801B, initCrc=0, rev=True, xorOut=0)

# GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1.
EXP = [0] * 512
LOG = [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]


def times_alpha_power(v, p):
    return 0 if v == 0 else EXP[(LOG[v] + p) % 255]


def syndromes_zero(vector):
    """Both checks of a code word whose last two bytes are parity: sum v = 0 and
    sum alpha^(n-1-i) v[i] = 0."""
    n = len(vector)
    s0 = s1 = 0
    for i, v in enumerate(vector):
        s0 ^= v
        s1 ^= times_alpha_power(v, n - 1 - i)
    return s0 == 0 and s1 == 0


def parity_sound(sector, zero_address):
    body = bytearray(sector[12:])
    if zero_address:
        body[0:4] = b"\0\0\0\0"
    for plane in (0, 1):
        words = body[plane::2]  # 1170 bytes of one plane
        for col in range(43):
            if not syndromes_zero([words[43 * r + col] for r in range(26)]):
                return False
        for diag in range(26):
            v = [words[(44 * m + 43 * diag) % 1118] for m in range(43)]
            v += [words[1118 + diag], words[1144 + diag]]
            if not syndromes_zero(v):
                return False
    return True


def codes_sound(sector):
    """Whether a sector's codes match its data, by its header: None for a sector without them."""
    if sector[:12] != SYNC:
        return None
    mode = sector[15]
    edc = lambda at: int.from_bytes(sector[at:at + 4], "little")
    if mode == 1:
        return (edc(2064) == edc_of(sector[:2064]) and sector[2068:2076] == b"\0" * 8
                and parity_sound(sector, False))
    if mode == 2 and sector[16:20] == sector[20:24]:
        if sector[18] & 0x20:
            return edc(2348) == 0 or edc(2348) == edc_of(sector[16:2348])
        return edc(2072) == edc_of(sector[16:2072]) and parity_sound(sector, True)
    return None


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def header(lba, mode):
    f = lba + 150
    return SYNC + bytes([bcd(f // 4500), bcd(f // 75 % 60), bcd(f % 75), mode])


def data_of(seed, n):
    out = bytearray(n)
    v = seed * 2654435761 & 0xFFFFFFFF
    for i in range(n):
        v = (v * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = v >> 24
    return bytes(out)


def mode1(lba, data):
    return header(lba, 1) + data + b"\0" * (RAW - 16 - 2048)


def form1(lba, data, sub=b"\x00\x00\x08\x00"):
    return header(lba, 2) + sub + sub + data + b"\0" * (RAW - 24 - 2048)


def form2(lba, data, edc=b"\x01\0\0\0", sub=b"\x00\x00\x20\x00"):
    return header(lba, 2) + sub + sub + data + edc


def sectors(image):
    return [image[i:i + RAW] for i in range(0, len(image), RAW)]


class Run:
    def __init__(self, args):
        self.program = args.ppfmake
        self.emulator = shlex.split(args.emulator) if args.emulator else []
        self.work = args.work
        self.failures = 0

    def ppfmake(self, *items):
        p = subprocess.run(self.emulator + [self.program] + list(items), cwd=self.work,
                           capture_output=True)
        out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        err = p.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        if self.emulator:  # the Windows program joins paths with backslashes
            out, err = out.replace("\\", "/"), err.replace("\\", "/")
        return p.returncode, out, err

    def check(self, held, what):
        if not held:
            self.failures += 1
            print("FAILED:", what)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def group_sectors(r):
    """e over each layout: stale sectors mended (by the independent checks), sound ones and those
    it must not touch left as they are, all or nothing, a second run finding nothing to do."""
    layouts = [  # (what, sector, should be sound after e, should stay as it was)
        ("Mode 1, stale", mode1(0, data_of(1, 2048)), True, False),
        ("Mode 2 Form 1, stale", form1(1, data_of(2, 2048)), True, False),
        ("Mode 2 Form 2, stale EDC", form2(2, data_of(3, 2324)), True, False),
        ("Mode 2 Form 2 without EDC", form2(3, data_of(4, 2324), edc=b"\0\0\0\0"), True, True),
        ("mode byte 3: a corrupt header", header(4, 3) + data_of(5, RAW - 16), None, True),
        ("Mode 2, subheader copies differ",
         header(5, 2) + b"\0\0\x08\0" + b"\0\0\x20\0" + data_of(6, RAW - 24), None, True),
        ("audio, no sync", data_of(7, RAW), None, True),
        ("Mode 0", header(7, 0) + b"\0" * (RAW - 16), None, True),
        ("Mode 1 at a high LBA", mode1(333000, data_of(8, 2048)), True, False),
    ]
    image = b"".join(s for _, s, _, _ in layouts)
    r.write("layouts.bin", image)
    rc, out, err = r.ppfmake("e", "-t", "layouts.bin")
    r.check(rc == 0 and "Test run: 4 of the" in out and r.read("layouts.bin") == image,
            f"e -t counts 4 stale sectors and writes nothing: {rc} {out} {err}")
    rc, out, err = r.ppfmake("e", "layouts.bin")
    r.check(rc == 0 and "Mended the codes (EDC/ECC) of 4 of the 5 sectors" in out
            and out.endswith("Done.\n"), f"e mends 4 of 5 sectors with codes: {rc} {out} {err}")
    r.check("LBA 0 (00:02:00), LBA 1 (00:02:01), LBA 2 (00:02:02) and LBA 8 (00:02:08)" in out,
            f"e names the mended sectors by LBA and MSF: {out}")
    mended = sectors(r.read("layouts.bin"))
    for (what, before, sound, kept), after in zip(layouts, mended):
        if kept:
            r.check(after == before, f"{what}: left as it was")
        if sound:
            r.check(codes_sound(after) is True, f"{what}: EDC and every P and Q syndrome sound")
        if sound and not kept:
            r.check(codes_sound(before) is False, f"{what}: the checks here find it stale before")
        r.check(after[:2064] == before[:2064] or after[:2064 if before[15] == 1 else 2072] ==
                before[:2064 if before[15] == 1 else 2072], f"{what}: data untouched")
    # Already sound: nothing to do, nothing written.
    rc, out, err = r.ppfmake("e", "layouts.bin")
    r.check(rc == 0 and "No sector needed mending" in out and r.read("layouts.bin") == b"".join(mended),
            f"a second e finds every code sound: {rc} {out} {err}")
    # A larger image is checked in stretches side by side: every sector is found, the first
    # ones listed in order, and those at the stretches' edges mended like the rest.
    count = 2000
    r.write("large.bin", b"".join(mode1(i, data_of(1000 + i, 2048)) for i in range(count)))
    rc, out, err = r.ppfmake("e", "large.bin")
    r.check(rc == 0 and f"of {count} of the {count} sectors" in out and
            "LBA 0 (00:02:00), LBA 1 (00:02:01), LBA 2 (00:02:02), LBA 3 (00:02:03), "
            f"LBA 4 (00:02:04) and {count - 5} more" in out, f"e over {count} sectors: {out} {err}")
    large = sectors(r.read("large.bin"))
    for lba in (0, 332, 333, 334, 666, 667, 999, 1000, 1332, 1333, 1666, 1667, count - 1):
        r.check(codes_sound(large[lba]) is True, f"sector {lba} of the large image is sound")
    # A file of other sizes, or without sync, is refused with nothing written.
    for name, data in (("cooked.iso", b"\0" * 4096), ("nosync.bin", data_of(9, RAW * 2))):
        r.write(name, data)
        rc, out, err = r.ppfmake("e", name)
        r.check(rc == 19 and "not a raw CD image" in err and r.read(name) == data,
                f"e refuses {name} with code 19: {rc} {err}")


def sound_image(r, name, count, seed):
    """A raw Mode 1 image of `count` sectors whose codes ppfmake e has mended."""
    r.write(name, b"".join(mode1(i, data_of(seed + i, 2048)) for i in range(count)))
    rc, out, err = r.ppfmake("e", name)
    r.check(rc == 0, f"e makes {name} sound: {rc} {err}")
    return r.read(name)


def group_create(r):
    """c on raw images: the note on the error stream, standard output and exit code unchanged,
    the patch unchanged by default; --fix-ecc's patch makes an image with sound codes; s tells."""
    original = sound_image(r, "orig.bin", 40, 100)
    modified = bytearray(original)
    for lba in (3, 17, 18, 19, 20, 21, 22, 30):  # data changed, codes left stale
        modified[lba * RAW + 100] ^= 0xFF
    modified[25 * RAW + 2100] ^= 0x01  # a sector whose parity alone was hit
    r.write("mod.bin", bytes(modified))
    rc, out, err = r.ppfmake("c", "orig.bin", "mod.bin", "plain.ppf")
    r.check(rc == 0 and out == "Done.\n", f"c on raw images keeps its output: {rc} {out!r}")
    r.check("Note: 9 of 9 changed sectors with error codes in mod.bin have codes" in err and
            "LBA 3 (00:02:03), LBA 17 (00:02:17), LBA 18 (00:02:18), LBA 19 (00:02:19), "
            "LBA 20 (00:02:20) and 4 more" in err and "--fix-ecc" in err,
            f"c says how many sectors are stale, and which: {err}")
    r.write("applied.bin", original)
    rc, out, err = r.ppfmake("a", "applied.bin", "plain.ppf")
    r.check(rc == 0 and r.read("applied.bin") == bytes(modified),
            "the patch of a plain c gives the modified image, stale codes and all")
    rc, out, err = r.ppfmake("s", "plain.ppf", "orig.bin")
    r.check(rc == 0 and "Sector codes:  9 of 9 changed sectors with error codes do not" in out,
            f"s with the original tells of the stale sectors: {out} {err}")

    rc, out, err = r.ppfmake("c", "--fix-ecc", "orig.bin", "mod.bin", "fixed.ppf")
    r.check(rc == 0 and out == "Done.\n" and "The patch carries them mended" in err,
            f"c --fix-ecc: {rc} {out!r} {err}")
    r.write("fixed.bin", original)
    rc, out, err = r.ppfmake("a", "fixed.bin", "fixed.ppf")
    fixed = r.read("fixed.bin")
    r.check(rc == 0 and all(codes_sound(s) for s in sectors(fixed)),
            "the --fix-ecc patch gives an image whose every sector has sound codes")
    for lba in range(40):
        want = modified[lba * RAW:lba * RAW + 2064]
        r.check(fixed[lba * RAW:lba * RAW + 2064] == want, f"sector {lba} holds the modified data")
    rc, out, err = r.ppfmake("s", "fixed.ppf", "orig.bin")
    r.check("Sector codes:  sound in 8 changed sectors" in out,
            f"s of the mended patch (sector 25 comes back as it was): {out}")
    # The same through -r, the modified image grown by two stale sectors.
    r.write("grown.bin", bytes(modified) + mode1(40, data_of(1, 2048)) + mode1(41, data_of(2, 2048)))
    rc, out, err = r.ppfmake("c", "-r", "--fix-ecc", "orig.bin", "grown.bin", "grown.ppf")
    r.write("grown-applied.bin", original)
    rc2, _, _ = r.ppfmake("a", "grown-applied.bin", "grown.ppf")
    r.check(rc == 0 and rc2 == 0 and "11 of 11 changed sectors" in err and
            all(codes_sound(s) for s in sectors(r.read("grown-applied.bin"))),
            f"c -r --fix-ecc mends the grown sectors too: {rc} {err}")
    # Sound modified image: no note at all.
    r.write("sound.bin", fixed)
    rc, out, err = r.ppfmake("c", "orig.bin", "sound.bin", "sound.ppf")
    r.check(rc == 0 and out == "Done.\n" and err == "", f"no note when every code is sound: {err!r}")


def group_discs(r):
    """c on two cue sheets (tracks paired by number) and on two folders (files by name)."""
    track1 = sound_image(r, "old/t1.bin", 20, 1)
    audio = data_of(50, RAW * 10)
    r.write("old/t2.bin", audio)
    r.write("old/t3.bin", data_of(60, RAW * 5))
    r.write("old/disc.cue",
            b'FILE "t1.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
            b'FILE "t2.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n'
            b'    INDEX 01 00:00:00\r\n'
            b'REM the third track\nFILE t3.bin BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n')
    r.write("new disc/Track 1.bin", track1)
    r.write("new disc/Track 2.bin", audio + data_of(51, RAW * 3))
    r.write("new disc/disc.cue",
            b'\xef\xbb\xbfFILE "Track 1.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
            b'file "Track 2.bin" motorola\n  track 02 audio\n    index 01 00:00:00\n')
    rc, out, err = r.ppfmake("c", "old/disc.cue", "new disc/disc.cue")
    lines = out.splitlines()
    r.check(rc == 17, f"a track only on one side makes the run end with 17: {rc} {out} {err}")
    r.check(lines[:4] == [
        "t1.bin / Track 1.bin (track 1): same, no patch",
        f"t2.bin / Track 2.bin (track 2): sizes differ ({RAW * 10} and {RAW * 13} bytes), "
        "patched as -r does, patch new disc/Track 2.bin.ppf",
        "t3.bin (track 3): only in the original disc, no patch",
        "3 files: 1 patched, 1 the same, 1 only on one side, 0 failed."], f"a line per track: {lines}")
    r.check(out.endswith("Done.\n"), "Done. last")
    r.check(not os.path.exists(r.path("new disc/Track 1.bin.ppf")), "no patch for the same track")
    shutil.copy(r.path("old/t2.bin"), r.path("t2-applied.bin"))
    rc, _, err = r.ppfmake("a", "t2-applied.bin", "new disc/Track 2.bin.ppf")
    r.check(rc == 0 and r.read("t2-applied.bin") == r.read("new disc/Track 2.bin"),
            f"the grown track's patch gives the modified track: {err}")

    # Folders, the patches in a folder of their own; a changed raw track tells of stale codes.
    os.makedirs(r.path("a"), exist_ok=True)
    os.makedirs(r.path("b"), exist_ok=True)
    for name in ("t1.bin", "t2.bin"):
        shutil.copy(r.path("old/" + name), r.path("a/" + name))
        shutil.copy(r.path("old/" + name), r.path("b/" + name))
    changed = bytearray(track1)
    changed[5 * RAW + 40] ^= 1
    r.write("b/t1.bin", bytes(changed))
    r.write("b/t1.bin.ppf", b"an earlier patch, not compared")
    rc, out, err = r.ppfmake("c", "-o", "patches", "a", "b")
    r.check(rc == 0 and out.splitlines()[:2] == [
        "t1.bin: changed, patch patches/t1.bin.ppf",
        "t2.bin: same, no patch"], f"folders: a line per file: {rc} {out} {err}")
    r.check("1 of 1 changed sector with error codes in " in err and " has codes" in err and
            "LBA 5 (00:02:05)" in err, f"the stale sector of a track is told: {err}")
    # A file whose patch cannot be written fails alone; the others are still patched.
    r.write("c/t1.bin", bytes(changed))
    r.write("c/t2.bin", audio[:-1] + b"x")
    os.makedirs(r.path("c/t2.bin.ppf"), exist_ok=True)
    rc, out, err = r.ppfmake("c", "a", "c")
    r.check(rc == 17 and "t1.bin: changed, patch" in out and
            "t2.bin: failed, no patch (is a folder; the patch cannot be written there)" in out and
            "Error:" in err and "1 failed." in out, f"one failed file: {rc} {out} {err}")

    # Two tracks of one name from different folders: the second patch would replace the first.
    r.write("same name/a/t.bin", audio[:-1] + b"1")
    r.write("same name/b/t.bin", audio[:-1] + b"2")
    r.write("same name/disc.cue", b'FILE "a/t.bin" BINARY\n TRACK 01 AUDIO\nFILE "b/t.bin" BINARY\n'
            b' TRACK 02 AUDIO\n')
    rc, out, err = r.ppfmake("c", "-o", "one", "old/disc.cue", "same name/disc.cue")
    r.check(rc == 17 and "t1.bin / a/t.bin (track 1): sizes differ" in out and
            "patch one/t.bin.ppf" in out and
            "another file's patch of this run has that name" in out,
            f"no patch replaces another of the same run: {rc} {out} {err}")

    refusals = [  # (sheet, what the refusal names)
        (b'FILE "x.wav" WAVE\n  TRACK 01 AUDIO\n', "line 1: files of type WAVE"),
        (b'FILE "x.bin" BINARY\n  TRACK 01 MODE1/2352\n  FLUX 1\n', "line 3: the keyword FLUX"),
        (b'  TRACK 01 AUDIO\n', "line 1: TRACK before any FILE"),
        (b'FILE "x.bin" BINARY\n  TRACK 02 AUDIO\n  TRACK 01 AUDIO\n', "line 3: track 01"),
        (b'FILE "x.bin" BINARY\n  TRACK 01 AUDIO\n  INDEX 01 00:61:00\n', "line 3: INDEX"),
        (b'FILE "x.bin BINARY\n', "line 1: a quote"),
        (b'FILE "x.bin" BINARY\n', "its last file holds no track"),
    ]
    for sheet, why in refusals:
        r.write("bad.cue", sheet)
        rc, out, err = r.ppfmake("c", "bad.cue", "old/disc.cue")
        r.check(rc == 18 and why in err and out == "Done.\n", f"refused with 18 ({why}): {rc} {err}")


def group_iso(r):
    """s lists the files of an ISO 9660 image that a patch changes, cooked and raw."""
    tree = r.path("tree")
    os.makedirs(os.path.join(tree, "DATA", "DEEP"), exist_ok=True)
    with open(os.path.join(tree, "DATA", "DEEP", "Movie.str"), "wb") as f:
        f.write(data_of(1, 20000))
    with open(os.path.join(tree, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\MAIN.EXE;1\n")
    with open(os.path.join(tree, "MAIN.EXE"), "wb") as f:
        f.write(data_of(2, 9000))
    maker = shutil.which("genisoimage") or shutil.which("xorrisofs")
    subprocess.run([maker, "-quiet", "-R", "-J", "-o", r.path("orig.iso"), tree], check=True)
    listing = subprocess.run(["isoinfo", "-R", "-l", "-i", r.path("orig.iso")], capture_output=True,
                             text=True).stdout if shutil.which("isoinfo") else ""
    iso = r.read("orig.iso")
    start = None
    for line in listing.splitlines():
        if line.rstrip().endswith("Movie.str"):
            start = int(line.split("[")[1].split()[0])
    r.check(start is not None, "isoinfo lists the file")
    if start is None:
        return
    modified = bytearray(iso)
    modified[(start + 2) * 2048 + 7] ^= 0xFF   # the third sector of the file
    modified[(start + 3) * 2048 + 7] ^= 0xFF
    modified[16 * 2048 + 1000] ^= 0x01         # the primary volume descriptor
    r.write("mod.iso", bytes(modified))
    r.ppfmake("c", "orig.iso", "mod.iso", "iso.ppf")
    rc, out, err = r.ppfmake("s", "iso.ppf", "orig.iso")
    if "Files changed: not known" in out:
        print("the build lists no ISO 9660 files; checked that it says so")
        r.check(rc == 0 and "this build of ppfmake reads no ISO 9660" in out,
                f"s says the list is left out: {out}")
        return
    r.check(rc == 0 and "Disc image:    ISO 9660 image" in out and
            "Files changed: 1\n  /DATA/DEEP/Movie.str (2 sectors)\n" in out and
            "Outside files: 1 sector\n  LBA 16 (00:02:16)" in out,
            f"s lists the changed file by its path, and the sector outside files: {rc} {out} {err}")
    # The same disc as a raw Mode 1 image.
    r.write("orig.bin", b"".join(mode1(i, iso[i * 2048:(i + 1) * 2048]) for i in range(len(iso) // 2048)))
    r.ppfmake("e", "orig.bin")
    raw = bytearray(r.read("orig.bin"))
    raw[(start + 2) * RAW + 16 + 7] ^= 0xFF
    r.write("mod.bin", bytes(raw))
    r.ppfmake("c", "orig.bin", "mod.bin", "raw.ppf")
    rc, out, err = r.ppfmake("s", "raw.ppf", "orig.bin")
    r.check(rc == 0 and "Disc image:    raw CD image" in out and
            "Files changed: 1\n  /DATA/DEEP/Movie.str (1 sector)\n" in out and
            "Outside files: 0 sectors" in out and "Sector codes:  1 of 1 changed sector with error codes does not" in out,
            f"s on a raw image: the file, and its stale sector: {rc} {out} {err}")


GROUPS = {"sectors": group_sectors, "create": group_create, "discs": group_discs,
          "iso": group_iso}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ppfmake", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    args = parser.parse_args()
    r = Run(args)
    passed = failed = 0
    for name in args.group or sorted(GROUPS):
        shutil.rmtree(args.work, ignore_errors=True)
        os.makedirs(args.work)
        before = r.failures
        GROUPS[name](r)
        if r.failures == before:
            passed += 1
        else:
            failed += 1
            print(f"group {name}: {r.failures - before} checks failed")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
