#!/usr/bin/env python3
"""Python model of the -pm1- format as probed (see pm1-format.md); the library's decoder is
src/codec/decode_pm1.cpp. Slow, for probing only.

python3 pm1_sketch.py MEMBER_DATA LENGTH [EXPECTED]: decodes LENGTH bytes of a member's raw data
(cut out of the archive behind its header) to stdout, or with EXPECTED compares and says where
the first byte differs ("OK" when all of it matches).
"""
import sys


def initial():
    """The recency list's first order, the same as -pm2-'s."""
    return (list(range(0x20, 0x80)) + list(range(0, 0x20)) + list(range(0xa0, 0xe0)) +
            list(range(0x80, 0xa0)) + list(range(0xe0, 0x100)))


# Literal codes by start value: (prefix, first list position, extra bits).
LIT = [
    [('', 0, 8)],
    [('00', 0, 5), ('010', 32, 5), ('011', 192, 6), ('1', 64, 7)],
    [('0', 0, 6), ('10', 64, 6), ('11', 128, 7)],
    [('00', 0, 4), ('010', 16, 4), ('011', 32, 5), ('10', 64, 6), ('11', 128, 7)],
    [('00', 0, 4), ('010', 16, 4), ('011', 64, 6), ('10', 32, 5), ('11', 128, 7)],
    [('00', 0, 4), ('010', 16, 4), ('011', 128, 7), ('10', 32, 5), ('11', 64, 6)],
    [('0', 0, 5), ('100', 32, 5), ('101', 64, 6), ('11', 128, 7)],
    [('0', 0, 5), ('100', 32, 5), ('101', 128, 7), ('11', 64, 6)],
    [('0', 0, 5), ('10', 32, 5), ('110', 64, 6), ('111', 128, 7)],
    [('0', 0, 4), ('1000', 16, 4), ('1001', 192, 6), ('101', 32, 5), ('11', 64, 7)],
    [('0', 0, 4), ('1000', 16, 4), ('1001', 128, 7), ('101', 32, 5), ('11', 64, 6)],
    [('0', 0, 4), ('1000', 16, 4), ('1001', 32, 5), ('101', 64, 6), ('11', 128, 7)],
    [('0', 0, 4), ('100', 16, 4), ('1010', 32, 5), ('1011', 192, 6), ('11', 64, 7)],
    [('0', 0, 4), ('100', 16, 4), ('101', 32, 5), ('110', 64, 6), ('111', 128, 7)],
    [('0', 0, 4), ('100', 16, 4), ('1010', 64, 6), ('1011', 128, 7), ('11', 32, 5)],
    [('0', 0, 4), ('10', 16, 4), ('1100', 32, 5), ('1101', 64, 6), ('111', 128, 7)],
    [('0', 0, 4), ('10', 16, 4), ('110', 32, 5), ('1110', 64, 6), ('1111', 128, 7)],
    [('00', 64, 7), ('01', 32, 5), ('1', 64, 7)],
    [('00', 0, 4), ('010', 16, 4), ('011', 128, 6), ('10', 32, 5), ('11', 64, 6)],
    [('0', 0, 5), ('10', 32, 5), ('11', 64, 7)],
    [('0', 0, 4), ('1000', 16, 4), ('1001', 128, 6), ('101', 32, 5), ('11', 64, 6)],
    [('0', 0, 4), ('100', 16, 4), ('101', 32, 5), ('11', 64, 7)],
    [('0', 0, 4), ('100', 16, 4), ('101', 64, 7), ('11', 32, 5)],
    [('0', 0, 4), ('10', 16, 4), ('110', 32, 5), ('111', 64, 7)],
    [('', 0, 7)],
    [('00', 0, 4), ('010', 16, 4), ('011', 64, 6), ('1', 32, 5)],
    [('0', 0, 5), ('10', 32, 5), ('11', 64, 6)],
    [('0', 0, 4), ('100', 16, 4), ('101', 64, 6), ('11', 32, 5)],
    [('0', 0, 4), ('10', 16, 4), ('110', 32, 5), ('111', 64, 6)],
    [('0', 0, 4), ('10', 16, 4), ('11', 32, 5)],
    [('', 0, 5)],
    [('', 0, 4)],
]
# (prefix, base, extra bits) of the literal count and of the copy length.
COUNT = [('00', 1, 0), ('01', 2, 0), ('10', 3, 0), ('111111111', 89, 7), ('111111110', 25, 6),
         ('11111', 11, 4), ('11', 4, 3)]
LENGTH = [('00', 3, 0), ('01', 4, 0), ('10', 5, 0), ('11101', 11, 2), ('11110', 15, 3),
          ('11111111110', 85, 5), ('11111111111', 117, 7), ('11111', 23, 6), ('11', 6, 3)]
# Copy kinds by output position n: 2n/2f = 2 bytes near / from 65 (8 bits); n, f, g, h = a length,
# then near / from 65 / from 577 / from 2625.
KINDS = [(64, [('0', '2n'), ('1', 'n')]),
         (576, [('00', '2n'), ('01', '2f'), ('10', 'f'), ('11', 'n')]),
         (2624, [('000', '2n'), ('001', '2f'), ('01', 'g'), ('10', 'f'), ('11', 'n')]),
         (None, [('000', '2n'), ('001', '2f'), ('01', 'g'), ('10', 'f'), ('110', 'h'), ('111', 'n')])]
WIDE = {'f': (65, 9), 'g': (577, 11), 'h': (2625, 13)}  # base, widest field


class Stop(Exception):
    pass


class Bits:
    def __init__(self, data):
        self.s = ''.join(format(b, '08b') for b in data)
        self.p = 0

    def get(self, n):
        if self.p + n > len(self.s):
            raise Stop('data ends at bit %d' % self.p)
        v = int(self.s[self.p:self.p + n], 2) if n else 0
        self.p += n
        return v

    def code(self, table):
        for entry in table:
            if self.s.startswith(entry[0], self.p):
                self.p += len(entry[0])
                return entry[1:]
        raise Stop('no code at bit %d' % self.p)


def decode(data, length, expected=None):
    r = Bits(data)
    order = initial()
    out = bytearray()

    def emit(b):
        out.append(b)
        order.remove(b)
        order.insert(0, b)
        if expected is not None and out[-1] != expected[len(out) - 1]:
            raise Stop('byte %d differs (bit %d)' % (len(out) - 1, r.p))

    lit = LIT[r.get(5)]
    run = r.get(1) == 1
    while len(out) < length:
        if run:
            base, extra = r.code(COUNT)
            count = base + r.get(extra)
            for _ in range(count):
                if len(out) >= length:
                    break
                base, extra = r.code(lit)
                emit(order[base + r.get(extra)])
            if count == 216:
                run = r.get(1) == 1
                continue
            if len(out) >= length:
                break
        n = len(out)
        kind = next(t for limit, t in KINDS if limit is None or n < limit)
        (k,) = r.code(kind)
        if k[0] == '2':
            size = 2
        else:
            base, extra = r.code(LENGTH)
            size = base + r.get(extra)
        if k in ('n', '2n'):
            d = 1 + r.get(6)
        elif k == '2f':
            d = 65 + r.get(8)
        else:
            base, widest = WIDE[k]
            w = 8
            while w < widest and n >= base + (1 << w) - 1:
                w += 1
            d = base + r.get(w)
        if d > n:
            raise Stop('distance %d before the start at %d' % (d, n))
        for _ in range(size):
            if len(out) >= length:
                break
            emit(out[-d])
        run = r.get(1) == 1
    return bytes(out)


if __name__ == '__main__':
    data = open(sys.argv[1], 'rb').read()
    n = int(sys.argv[2])
    want = open(sys.argv[3], 'rb').read() if len(sys.argv) > 3 else None
    try:
        got = decode(data, n, want)
        if want is None:
            sys.stdout.buffer.write(got)
        else:
            print('OK')
    except Stop as e:
        print(e)
        sys.exit(1)
