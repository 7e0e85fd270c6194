// Decoder of -pm2-: LZ77 over an 8 KiB ring of spaces, with literals coded as positions in a
// move-to-front list of byte values and a small Huffman code whose tables change only at
// 4096-byte steps of the output.
//
// Stream layout, MSB-first bits:
// - Before the first code at or after each multiple of 4096 output bytes, one bit: 1 = a new
//   code table follows, 0 = the current one stays (the first of these bits must be 1).
// - Code table: 5 bits n (codes 0..n-1), 3 bits m. m = 0: every code is n-1 and takes no bits.
//   Otherwise 3 bits w, then n fields of w bits: 0 = code unused, v = code length m + v - 1.
// - Distance table, for code tables that can produce a copy with a coded distance (n >= 10,
//   except the single code 28): k fields of 3 bits, the code length of each distance class,
//   where k = 5, 6, 7 or 8 while the output is below 1024, 2048, 4096 bytes or beyond; it is read
//   after each new code table and again whenever k grows. A single used class takes no bits.
// - Codes 0..7: a literal, the byte at list position base[c] + (bits[c] extra bits); the byte then
//   moves to the front of the list.
//   Code 8: copy 2 bytes, distance 1 + 6 bits.
//   Codes 9..22: copy c - 6 bytes; 23..27: copy base + extra bits bytes (17+3, 25+3, 33+5, 65+6,
//   129+7); then a distance class s and its bits: 0 -> 1 + 6 bits, 1 -> 65 + 6 bits,
//   s >= 2 -> 2^(s+5) + 1 + (s+5) bits.
//   Code 28: copy 256 bytes from distance 1 (a run of the last byte), no further bits.
//   Every byte written, copied or not, moves to the front of the list.
#include "decode_huffman.h"
#include "decode_internal.h"
#include "decode_recency.h"

namespace lzh::detail {
namespace {

constexpr unsigned kMaxCodes = 31;  // the 5-bit count; codes past 28 are never valid
constexpr unsigned kMaxClasses = 8;
constexpr std::uint16_t kLiteralBase[8] = {0, 8, 16, 32, 64, 96, 128, 192};
constexpr std::uint8_t kLiteralBits[8] = {3, 3, 4, 5, 5, 5, 6, 6};
struct LongCopy {
    std::uint16_t base;
    std::uint8_t bits;
};
constexpr LongCopy kLongCopy[5] = {{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}};

unsigned class_count(std::uint64_t produced) {
    return produced < 1024 ? 5 : produced < 2048 ? 6 : produced < 4096 ? 7 : 8;
}

}  // namespace

void decode_pm2(const Packed& in, std::uint64_t out_size, Sink& sink) {
    constexpr std::size_t kRing = 8192;
    RingOutput out(sink, out_size, kRing, ' ');
    BitReader bits(in);
    RecencyList recent;
    HuffTable codes(9, kMaxCodes), classes(7, kMaxClasses);

    std::uint64_t produced = 0, next_step = 0;
    bool have_codes = false, single_code = false, need_classes = false;
    unsigned single = 0, classes_read = 0;

    auto emit = [&](std::uint8_t b) {
        out.put(b);
        recent.touch(b);
        ++produced;
    };

    while (!out.done()) {
        bits.refill();
        if (produced >= next_step) {
            next_step = (produced / 4096 + 1) * 4096;
            if (bits.get(1)) {
                const unsigned n = bits.get(5), m = bits.get(3);
                if (n == 0) fail("invalid -pm2- code table");
                if (m == 0) {
                    single_code = true;
                    single = n - 1;
                } else {
                    single_code = false;
                    const unsigned w = bits.get(3);
                    std::uint8_t lengths[kMaxCodes];
                    for (unsigned i = 0; i < n; ++i) {
                        bits.refill();
                        const unsigned v = bits.get(w);
                        if (v != 0 && m + v - 1 > 16) fail("invalid -pm2- code table");
                        lengths[i] = static_cast<std::uint8_t>(v == 0 ? 0 : m + v - 1);
                    }
                    codes.build(lengths, n);
                }
                have_codes = true;
                need_classes = n >= 10 && !(single_code && single == 28);
                classes_read = 0;
            } else if (!have_codes) {
                fail("-pm2- data starts without a code table");
            }
        }
        if (need_classes && classes_read != class_count(produced)) {
            classes_read = class_count(produced);
            std::uint8_t lengths[kMaxClasses];
            unsigned used = 0, last = 0;
            for (unsigned i = 0; i < classes_read; ++i) {
                bits.refill();
                lengths[i] = static_cast<std::uint8_t>(bits.get(3));
                if (lengths[i]) ++used, last = i;
            }
            if (used == 0) fail("invalid -pm2- distance table");
            if (used == 1) classes.set_single(last);
            else classes.build(lengths, classes_read);
            bits.refill();
        }

        const unsigned c = single_code ? single : codes.decode(bits);
        if (c > 28) fail("invalid -pm2- code");
        if (c < 8) {
            emit(recent.take(kLiteralBase[c] + bits.get(kLiteralBits[c])));
            continue;
        }
        unsigned length, distance;
        if (c == 8) {
            length = 2;
            distance = bits.get(6) + 1;
        } else if (c == 28) {
            length = 256;
            distance = 1;
        } else {
            if (c < 23) {
                length = c - 6;
            } else {
                const LongCopy& lc = kLongCopy[c - 23];
                length = lc.base + bits.get(lc.bits);
            }
            bits.refill();
            const unsigned s = classes.decode(bits);
            if (s >= classes_read) fail("invalid -pm2- distance");
            if (s == 0) distance = bits.get(6) + 1;
            else if (s == 1) distance = 65 + bits.get(6);
            else distance = (1u << (s + 5)) + 1 + bits.get(s + 5);
        }
        // Distances past the start of the output read the ring's initial spaces, as the
        // archiver's own encoder relies on.
        const std::size_t from = out.pos() + kRing - distance;
        for (unsigned k = 0; k < length && !out.done(); ++k) emit(out.at(from + k));
    }
    bits.finish();
    out.flush();
}

}  // namespace lzh::detail
