#!/usr/bin/env python3
"""Writes the code page 932 table the tests compare the layer's decoders with: what Python's
cp932 codec, a second reading independent of iconv, makes of each pair of bytes.

  tools/cp932_table.py > tests/data/cp932/pairs.txt

Every first byte 0x00..0xFF, each followed by a second byte at an edge of the trail ranges
(0x40, 0x7E, 0x7F, 0x80, 0xFC, 0xFD), decoded as two bytes with each byte that does not start a
valid character replaced by U+FFFD and the next byte read on its own. A line is the two bytes and
the UTF-16 code units they decode to, all in hex: "8140 3000", "A040 F8F0 0040"."""
import sys

TRAILS = (0x40, 0x7E, 0x7F, 0x80, 0xFC, 0xFD)


def units(text):
    data = text.encode("utf-16-be")
    return ["%02X%02X" % (data[i], data[i + 1]) for i in range(0, len(data), 2)]


def main():
    out = sys.stdout
    out.write("# Code page 932 as Python's cp932 codec decodes it (errors='replace'); made by\n")
    out.write("# tools/cp932_table.py, not to be edited by hand. Bytes, then UTF-16 code units.\n")
    for first in range(0x100):
        for trail in TRAILS:
            pair = bytes([first, trail])
            out.write("%02X%02X %s\n" % (first, trail, " ".join(units(pair.decode("cp932", "replace")))))


if __name__ == "__main__":
    main()
