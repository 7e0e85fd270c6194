#!/usr/bin/env python3
"""Writes the ZIP archives that the extraction tests read into OUTDIR.

  make_archives.py OUTDIR

OUTDIR/payload is the list every archive holds (as ADD_2604.CSV, in some under another letter
case). The well-formed archives come from writers nobody here wrote: Python's zipfile, Info-ZIP
zip and 7-Zip. The hostile ones start as zipfile archives and are changed only where the case
needs it (a header field patched, the file cut). OUTDIR/outside/ is where no extraction may
write: the absolute member name points into it.
"""

import io
import os
import random
import struct
import subprocess
import sys
import time
import zipfile
import zlib

NAME = "ADD_2604.CSV"


def payload():
    # Register-like lines in code page 932 and some incompressible bytes, so that the deflated
    # data spans many blocks, of both kinds.
    rng = random.Random(2604)
    lines = []
    for i in range(6000):
        town = bytes(rng.randrange(0x81, 0x9f) for _ in range(2)) + "町".encode("cp932") * rng.randrange(1, 4)
        lines.append(b"%05d,\"%03d  \",\"%07d\",\"\xc4\xb3\xb7\xae\xb3\xc4\",\"" % (13101 + i % 50, i % 1000, 1000000 + i)
                     + town + b"\",0,0,0,0,0,0\r\n")
    return b"".join(lines) + bytes(rng.randrange(256) for _ in range(40000))


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in, so that it writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def py_zip(path, members, compression=zipfile.ZIP_DEFLATED, stream=False, zip64=False):
    with open(path, "wb") as raw:
        target = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(target, "w", compression) as z:
            for m in members:
                info, data = m if isinstance(m, tuple) else (m, None)
                if isinstance(info, str):
                    info = zipfile.ZipInfo(info, (2026, 4, 30, 12, 0, 0))
                    info.compress_type = compression
                    info.external_attr = 0o100644 << 16
                    info.create_system = 3
                with z.open(info, "w", force_zip64=zip64) as w:
                    w.write(data)


def patch(path, out, fields):
    """Copies `path` to `out` with fields of the first member's local and central headers replaced:
    fields maps (local offset, central offset, struct format) to the new value."""
    data = bytearray(open(path, "rb").read())
    local = data.find(b"PK\x03\x04")
    central = data.rfind(b"PK\x01\x02")
    for (lo, co, fmt), value in fields.items():
        struct.pack_into(fmt, data, local + lo, value)
        struct.pack_into(fmt, data, central + co, value)
    open(out, "wb").write(data)


CRC = (14, 16, "<I")
USIZE = (22, 24, "<I")


def run(*cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main(out):
    data = payload()
    os.makedirs(out, exist_ok=True)
    open(os.path.join(out, "payload"), "wb").write(data)
    src = os.path.join(out, "src")
    os.makedirs(os.path.join(src, "sub"), exist_ok=True)
    open(os.path.join(src, NAME), "wb").write(data)
    # The date zipfile gives its members, so that every writer stores the list with it.
    when = time.mktime((2026, 4, 30, 12, 0, 0, 0, 0, -1))
    os.utime(os.path.join(src, NAME), (when, when))
    open(os.path.join(src, "sub", "other.txt"), "wb").write(b"another member\n")
    open(os.path.join(src, "readme.txt"), "wb").write(b"not the list\n")
    outside = os.path.join(out, "outside")
    os.makedirs(outside, exist_ok=True)
    p = lambda n: os.path.join(out, n)

    # Python's zipfile.
    py_zip(p("py_stored.zip"), [(NAME, data)], zipfile.ZIP_STORED)
    py_zip(p("py_deflated.zip"), [("readme.txt", b"not the list\n"), (NAME, data), ("sub/x", b"x")])
    py_zip(p("py_stored_descriptor.zip"), [(NAME, data)], zipfile.ZIP_STORED, stream=True)
    py_zip(p("py_deflated_descriptor.zip"), [(NAME, data)], stream=True)
    py_zip(p("py_zip64.zip"), [(NAME, data)], zip64=True)
    py_zip(p("py_lower_case.zip"), [("add_2604.csv", data)])
    # Info-ZIP: a folder and other files around the list; the list alone streamed to a pipe
    # (data descriptors); forced into zip64.
    run("zip", "-q", "-r", p("infozip.zip"), "readme.txt", "sub", NAME, cwd=src)
    streamed = subprocess.run(["zip", "-q", "-", NAME], cwd=src, check=True, stdout=subprocess.PIPE).stdout
    open(p("infozip_stream.zip"), "wb").write(streamed)
    run("zip", "-q", "-fz", p("infozip_zip64.zip"), NAME, cwd=src)
    # 7-Zip, deflated and stored.
    run("7z", "a", "-tzip", p("7z.zip"), NAME, "sub", cwd=src)
    run("7z", "a", "-tzip", "-mx=0", p("7z_stored.zip"), NAME, cwd=src)

    # Hostile and damaged archives.
    py_zip(p("dotdot.zip"), [("../x", b"escaped\n"), ("../" + NAME, b"escaped\n")])
    py_zip(p("dotdot_and_list.zip"), [("../x", b"escaped\n"), (NAME, data)])
    # Names that only begin with the list's name.
    py_zip(p("longer_name.zip"), [(NAME + ".bak", data), (NAME[:-1], data)])
    py_zip(p("longer_name_and_list.zip"), [(NAME + ".bak", b"an older list\n"), (NAME, data)])
    # As many entries as a central directory may list, and one more.
    tiny = [("f%04d" % i, b"") for i in range(999)]
    py_zip(p("entries_1000.zip"), tiny + [(NAME, data)])
    py_zip(p("entries_1001.zip"), tiny + [("f0999", b""), (NAME, data)])
    # Few entries, but a central directory of more than a megabyte: each entry carries the
    # longest comment a directory entry may have.
    with zipfile.ZipFile(p("directory_2mib.zip"), "w") as z:
        for i in range(32):
            z.writestr("f%02d" % i, b"")
        z.writestr(NAME, data)
        for info in z.infolist():
            info.comment = b"c" * 0xFFFF
    py_zip(p("absolute.zip"), [(os.path.join(outside, "x"), b"escaped\n"),
                               (os.path.join(outside, NAME), b"escaped\n")])
    py_zip(p("folder_part.zip"), [("data/" + NAME, data), ("data\\" + NAME, data)])
    link = zipfile.ZipInfo(NAME, (2026, 4, 30, 12, 0, 0))
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    py_zip(p("symlink.zip"), [(link, os.path.join(outside, "target").encode())])
    folder = zipfile.ZipInfo(NAME, (2026, 4, 30, 12, 0, 0))
    folder.create_system = 3
    folder.external_attr = (0o040755 << 16) | 0x10
    py_zip(p("folder_entry.zip"), [(folder, b"")])
    py_zip(p("twice.zip"), [(NAME, data), (NAME.lower(), b"second\n")])
    run("zip", "-q", "-P", "secret", p("encrypted_zipcrypto.zip"), NAME, cwd=src)
    run("7z", "a", "-tzip", "-psecret", "-mem=AES256", p("encrypted_aes.zip"), NAME, cwd=src)
    py_zip(p("bzip2.zip"), [(NAME, data)], zipfile.ZIP_BZIP2)
    # A bomb whose headers claim a small size: 8 MiB of zeros said to be 1000 bytes (the tests
    # extract it under a bound of 1 MiB), and one of 300 MiB for the real bound.
    py_zip(p("bomb_src.zip"), [(NAME, bytes(8 << 20))])
    patch(p("bomb_src.zip"), p("bomb.zip"), {USIZE: 1000})
    os.remove(p("bomb_src.zip"))
    with open(p("bomb_big_src.zip"), "wb") as raw, zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open(NAME, "w") as w:
            chunk = bytes(1 << 20)
            for _ in range(300):
                w.write(chunk)
    patch(p("bomb_big_src.zip"), p("bomb_big.zip"), {USIZE: 1000})
    os.remove(p("bomb_big_src.zip"))
    # Honest sizes, more than the tests' bound.
    py_zip(p("large.zip"), [(NAME, data * 4)])
    # The CRC-32 changed in both headers, so that only the data tells.
    good_crc = zlib.crc32(data)
    patch(p("py_deflated_descriptor.zip"), p("crc_deflated.zip"), {CRC: good_crc ^ 1})
    patch(p("py_stored.zip"), p("crc_stored.zip"), {CRC: good_crc ^ 0x80000000})
    whole = open(p("py_deflated.zip"), "rb").read()
    open(p("truncated.zip"), "wb").write(whole[: len(whole) // 2])
    open(p("truncated_end.zip"), "wb").write(whole[:-10])
    # The member's data cut short behind a central directory that is still there.
    with open(p("cut_data.zip"), "wb") as f:
        stored = open(p("py_stored.zip"), "rb").read()
        cd = stored.rfind(b"PK\x01\x02")
        head = stored[:cd - 1000]
        tail = bytearray(stored[cd:])
        # The end record's central directory offset moves with the data.
        eocd = tail.rfind(b"PK\x05\x06")
        struct.pack_into("<I", tail, eocd + 16, len(head))
        f.write(head + bytes(tail))
    open(p("page.zip"), "wb").write(b"<!DOCTYPE html><html><body>Not Found</body></html>\n")
    # A few kilobytes whose end records claim a million entries: a zip64 end record (with its
    # locator) put before the end record, which then says 0xFFFF.
    small = bytearray(open(p("py_stored.zip"), "rb").read())
    eocd = small.rfind(b"PK\x05\x06")
    cd_size, cd_offset = struct.unpack_from("<II", small, eocd + 12)
    zip64_at = eocd
    zip64 = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, 1000000, 1000000, cd_size, cd_offset)
    locator = struct.pack("<4sIQI", b"PK\x06\x07", 0, zip64_at, 1)
    end = bytearray(small[eocd:])
    struct.pack_into("<HH", end, 8, 0xFFFF, 0xFFFF)
    open(p("million_entries.zip"), "wb").write(bytes(small[:eocd]) + zip64 + locator + bytes(end))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
