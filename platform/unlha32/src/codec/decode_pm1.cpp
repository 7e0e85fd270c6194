// Decoder of -pm1-: LZ77 with up to 10816 bytes of history and fixed prefix codes. Literals are
// positions in the same move-to-front list of byte values as -pm2-, coded by one of 32 literal
// codes that the stream picks at its start; the copy codes grow with the output.
//
// Stream layout, MSB-first bits:
// - 5 bits: the literal code of the whole member (kLiteralCodes). Then one bit: 1 = literals
//   follow, 0 = a copy.
// - Literals: a count, then that many literal codes. A count of 216 (the largest) is followed
//   by the bit above again; any other count by a copy.
//   Count: 00/01/10 = 1..3; 11 + 3 bits = 4..10; 11111 + 4 bits = 11..24;
//   11111 1110 + 6 bits = 25..88; 11111 1111 + 7 bits = 89..216.
// - A literal is the byte at list position base + extra bits of the group its prefix names.
// - A copy starts with its kind, a code that depends on n, the number of bytes output so far:
//     n < 64:    0 = 2 bytes near; 1 = length, near
//     n < 576:   00 = 2 near; 01 = 2 from 65 + 8 bits; 10 = length, far; 11 = length, near
//     n < 2624:  000 = 2 near; 001 = 2 from 65 + 8 bits; 01 = length, from 577; 10 = far; 11 = near
//     n >= 2624: as the row above, but 110 = length, from 2625; 111 = length, near
//   Distances: near = 1 + 6 bits. Far = 65 + w bits, from 577 = 577 + w bits, from 2625 =
//   2625 + w bits, where w starts at 8 and widens by one each time n reaches base + 2^w - 1,
//   up to 9, 11 and 13 bits: so the greatest distance is 2625 + 8191 = 10816.
//   Each kind appears once n reaches its base distance minus one.
//   Length: 00/01/10 = 3..5; 11 + 3 bits = 6..10; 11101 + 2 bits = 11..14; 11110 + 3 bits =
//   15..22; 11111 + 6 bits = 23..84; 11111 111110 + 5 bits = 85..116;
//   11111 111111 + 7 bits = 117..244.
//   After a copy, the literals-or-copy bit.
// Every byte written, copied or not, moves to the front of the list. A copy reaching before the
// start of the output is an error.
#include "decode_internal.h"
#include "decode_recency.h"

namespace lzh::detail {
namespace {

// One group of a literal code: the prefix (`length` bits, value `code`) is followed by `extra`
// bits that are added to `base`, the first list position of the group.
struct LiteralGroup {
    std::uint8_t code, length, base, extra;
};
constexpr unsigned kLiteralBits = 11;  // the longest literal code
constexpr std::size_t kMaxGroups = 5;

// The 32 literal codes, by start value. Each is a complete prefix code; the later ones reach
// fewer list positions (code 31: only the 16 most recent bytes), and code 17 reaches positions
// 64..191 through two prefixes and never those below 32.
constexpr LiteralGroup kLiteralCodes[32][kMaxGroups] = {
    {{0b0, 0, 0, 8}},
    {{0b00, 2, 0, 5}, {0b010, 3, 32, 5}, {0b011, 3, 192, 6}, {0b1, 1, 64, 7}},
    {{0b0, 1, 0, 6}, {0b10, 2, 64, 6}, {0b11, 2, 128, 7}},
    {{0b00, 2, 0, 4}, {0b010, 3, 16, 4}, {0b011, 3, 32, 5}, {0b10, 2, 64, 6}, {0b11, 2, 128, 7}},
    {{0b00, 2, 0, 4}, {0b010, 3, 16, 4}, {0b011, 3, 64, 6}, {0b10, 2, 32, 5}, {0b11, 2, 128, 7}},
    {{0b00, 2, 0, 4}, {0b010, 3, 16, 4}, {0b011, 3, 128, 7}, {0b10, 2, 32, 5}, {0b11, 2, 64, 6}},
    {{0b0, 1, 0, 5}, {0b100, 3, 32, 5}, {0b101, 3, 64, 6}, {0b11, 2, 128, 7}},
    {{0b0, 1, 0, 5}, {0b100, 3, 32, 5}, {0b101, 3, 128, 7}, {0b11, 2, 64, 6}},
    {{0b0, 1, 0, 5}, {0b10, 2, 32, 5}, {0b110, 3, 64, 6}, {0b111, 3, 128, 7}},
    {{0b0, 1, 0, 4}, {0b1000, 4, 16, 4}, {0b1001, 4, 192, 6}, {0b101, 3, 32, 5}, {0b11, 2, 64, 7}},
    {{0b0, 1, 0, 4}, {0b1000, 4, 16, 4}, {0b1001, 4, 128, 7}, {0b101, 3, 32, 5}, {0b11, 2, 64, 6}},
    {{0b0, 1, 0, 4}, {0b1000, 4, 16, 4}, {0b1001, 4, 32, 5}, {0b101, 3, 64, 6}, {0b11, 2, 128, 7}},
    {{0b0, 1, 0, 4}, {0b100, 3, 16, 4}, {0b1010, 4, 32, 5}, {0b1011, 4, 192, 6}, {0b11, 2, 64, 7}},
    {{0b0, 1, 0, 4}, {0b100, 3, 16, 4}, {0b101, 3, 32, 5}, {0b110, 3, 64, 6}, {0b111, 3, 128, 7}},
    {{0b0, 1, 0, 4}, {0b100, 3, 16, 4}, {0b1010, 4, 64, 6}, {0b1011, 4, 128, 7}, {0b11, 2, 32, 5}},
    {{0b0, 1, 0, 4}, {0b10, 2, 16, 4}, {0b1100, 4, 32, 5}, {0b1101, 4, 64, 6}, {0b111, 3, 128, 7}},
    {{0b0, 1, 0, 4}, {0b10, 2, 16, 4}, {0b110, 3, 32, 5}, {0b1110, 4, 64, 6}, {0b1111, 4, 128, 7}},
    {{0b00, 2, 64, 7}, {0b01, 2, 32, 5}, {0b1, 1, 64, 7}},
    {{0b00, 2, 0, 4}, {0b010, 3, 16, 4}, {0b011, 3, 128, 6}, {0b10, 2, 32, 5}, {0b11, 2, 64, 6}},
    {{0b0, 1, 0, 5}, {0b10, 2, 32, 5}, {0b11, 2, 64, 7}},
    {{0b0, 1, 0, 4}, {0b1000, 4, 16, 4}, {0b1001, 4, 128, 6}, {0b101, 3, 32, 5}, {0b11, 2, 64, 6}},
    {{0b0, 1, 0, 4}, {0b100, 3, 16, 4}, {0b101, 3, 32, 5}, {0b11, 2, 64, 7}},
    {{0b0, 1, 0, 4}, {0b100, 3, 16, 4}, {0b101, 3, 64, 7}, {0b11, 2, 32, 5}},
    {{0b0, 1, 0, 4}, {0b10, 2, 16, 4}, {0b110, 3, 32, 5}, {0b111, 3, 64, 7}},
    {{0b0, 0, 0, 7}},
    {{0b00, 2, 0, 4}, {0b010, 3, 16, 4}, {0b011, 3, 64, 6}, {0b1, 1, 32, 5}},
    {{0b0, 1, 0, 5}, {0b10, 2, 32, 5}, {0b11, 2, 64, 6}},
    {{0b0, 1, 0, 4}, {0b100, 3, 16, 4}, {0b101, 3, 64, 6}, {0b11, 2, 32, 5}},
    {{0b0, 1, 0, 4}, {0b10, 2, 16, 4}, {0b110, 3, 32, 5}, {0b111, 3, 64, 6}},
    {{0b0, 1, 0, 4}, {0b10, 2, 16, 4}, {0b11, 2, 32, 5}},
    {{0b0, 0, 0, 5}},
    {{0b0, 0, 0, 4}},
};

// The literal code as a table over the next kLiteralBits bits: list position in the low byte,
// bits used above it.
class LiteralTable {
public:
    explicit LiteralTable(unsigned start) {
        for (const LiteralGroup& g : kLiteralCodes[start]) {
            const unsigned used = g.length + g.extra;
            if (used == 0) break;  // end of the groups (every code takes at least 4 bits)
            const unsigned first = static_cast<unsigned>(g.code) << (kLiteralBits - g.length);
            const unsigned count = 1u << (kLiteralBits - g.length);
            for (unsigned i = 0; i < count; ++i) {
                const unsigned position = g.base + (i >> (kLiteralBits - used));
                entries_[first + i] = static_cast<std::uint16_t>(used << 8 | position);
            }
        }
    }
    unsigned decode(BitReader& bits) const {
        const std::uint16_t e = entries_[bits.peek(kLiteralBits)];
        bits.skip(e >> 8);
        return e & 0xFF;
    }

private:
    std::uint16_t entries_[1u << kLiteralBits] = {};
};

constexpr unsigned kLongestRun = 216;

unsigned read_count(BitReader& bits) {
    const unsigned a = bits.get(2);
    if (a < 3) return 1 + a;
    const unsigned b = bits.get(3);
    if (b < 7) return 4 + b;
    const unsigned c = bits.get(4);
    if (c < 14) return 11 + c;
    if (c == 14) return 25 + bits.get(6);
    return 89 + bits.get(7);
}

unsigned read_length(BitReader& bits) {
    const unsigned a = bits.get(2);
    if (a < 3) return 3 + a;
    const unsigned b = bits.get(3);
    if (b < 5) return 6 + b;
    if (b == 5) return 11 + bits.get(2);
    if (b == 6) return 15 + bits.get(3);
    const unsigned c = bits.get(6);
    if (c < 62) return 23 + c;
    if (c == 62) return 85 + bits.get(5);
    return 117 + bits.get(7);
}

enum class Kind { two_near, two_far, near, far, from577, from2625 };

Kind read_kind(BitReader& bits, std::uint64_t n) {
    if (n < 64) return bits.get(1) ? Kind::near : Kind::two_near;
    if (n < 576) {
        constexpr Kind k[4] = {Kind::two_near, Kind::two_far, Kind::far, Kind::near};
        return k[bits.get(2)];
    }
    switch (bits.get(2)) {
        case 0: return bits.get(1) ? Kind::two_far : Kind::two_near;
        case 1: return Kind::from577;
        case 2: return Kind::far;
        default: return n < 2624 || bits.get(1) ? Kind::near : Kind::from2625;
    }
}

// The distance field from `base`: 8 bits, widening while the output reaches past its range.
unsigned read_distance(BitReader& bits, std::uint64_t n, unsigned base, unsigned widest) {
    unsigned w = 8;
    while (w < widest && n >= base + (1u << w) - 1) ++w;
    return base + bits.get(w);
}

}  // namespace

void decode_pm1(const Packed& in, std::uint64_t out_size, Sink& sink) {
    constexpr std::size_t kRing = 16384;  // a power of two above the greatest distance, 10816
    RingOutput out(sink, out_size, kRing, ' ');
    BitReader bits(in);
    RecencyList recent;
    std::uint64_t produced = 0;
    if (out.done()) return;

    const LiteralTable literals(bits.get(5));
    bool run = bits.get(1) != 0;
    while (!out.done()) {
        bits.refill();
        if (run) {
            const unsigned count = read_count(bits);
            for (unsigned i = 0; i < count && !out.done(); ++i) {
                bits.refill();
                const std::uint8_t b = recent.take(literals.decode(bits));
                out.put(b);
                ++produced;
            }
            if (out.done()) break;
            if (count == kLongestRun) {
                run = bits.read(1) != 0;
                continue;
            }
            bits.refill();
        }
        // A copy: at most 3 + 18 + 13 bits, and the bit after it.
        const Kind kind = read_kind(bits, produced);
        const unsigned length = kind == Kind::two_near || kind == Kind::two_far ? 2 : read_length(bits);
        unsigned distance;
        switch (kind) {
            case Kind::two_near:
            case Kind::near: distance = 1 + bits.get(6); break;
            case Kind::two_far: distance = 65 + bits.get(8); break;
            case Kind::far: distance = read_distance(bits, produced, 65, 9); break;
            case Kind::from577: distance = read_distance(bits, produced, 577, 11); break;
            default: distance = read_distance(bits, produced, 2625, 13); break;
        }
        if (distance > produced) fail("invalid -pm1- distance");
        const std::size_t from = out.pos() + kRing - distance;
        for (unsigned k = 0; k < length && !out.done(); ++k) {
            const std::uint8_t b = out.at(from + k);
            out.put(b);
            recent.touch(b);
            ++produced;
        }
        if (out.done()) break;
        run = bits.get(1) != 0;
    }
    bits.finish();
    out.flush();
}

}  // namespace lzh::detail
