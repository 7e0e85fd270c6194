// The decoder of the static Huffman block methods -lh4- -lh5- -lh6- -lh7-, and of LHARK's variant
// of -lh7- (named -lk7- here): the same blocks and trees, but a 6-bit position-tree count and match
// lengths and distances coded as a symbol plus extra bits, in two codes per doubling:
//   length symbol 256 + k: k < 8 -> 3 + k; else (k - 4) / 4 extra bits (lengths 3..258);
//   position code p: p < 4 -> distance p + 1; else (p - 2) / 2 extra bits (distances 1..65536).
//
// The output goes into one linear buffer: `window` bytes of history followed by a large chunk.
// When the chunk is full it is passed to the sink and the last `window` bytes move to the front,
// so the inner loop never wraps a ring index and every match is a plain forward copy.
//
// Internal to the decoders: included by the two files that instantiate it, one per way of coding
// lengths and distances, so that each gets its own tight copy of the inner loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "bitreader.h"
#include "block_format.h"
#include "decode_huffman.h"
#include "decode_internal.h"

namespace lzh::detail {
namespace {

constexpr unsigned kNC = block::kNC;  // 256 literals + 254 match lengths (3..256)
constexpr unsigned kNT = block::kNT;
constexpr unsigned kMaxNP = 32;
constexpr unsigned kMaxLen = block::kMaxCodeLength;
// The longest copy either way of coding lengths can ask for.
constexpr std::size_t kMaxMatch = block::kMaxCodedMatch;
constexpr std::size_t kChunk = 1 << 18;
constexpr std::size_t kSlop = 512;  // room for the last match of a chunk and word-copy overshoot

// Bases and extra bits of the coded lengths and distances of the LHARK variant.
struct Range {
    std::uint32_t base;
    std::uint8_t bits;
};
constexpr unsigned kCodedLengths = 28;
constexpr unsigned kCodedDistances = 32;
constexpr std::array<Range, kCodedLengths> kLengthRanges = [] {
    std::array<Range, kCodedLengths> t{};
    std::uint32_t base = 3;
    for (unsigned k = 0; k < kCodedLengths; ++k) {
        const std::uint8_t bits = static_cast<std::uint8_t>(k < 8 ? 0 : (k - 4) / 4);
        t[k] = {base, bits};
        base += 1u << bits;
    }
    return t;
}();
constexpr std::array<Range, kCodedDistances> kDistanceRanges = [] {
    std::array<Range, kCodedDistances> t{};
    std::uint32_t base = 1;
    for (unsigned p = 0; p < kCodedDistances; ++p) {
        const std::uint8_t bits = static_cast<std::uint8_t>(p < 4 ? 0 : (p - 2) / 2);
        t[p] = {base, bits};
        base += 1u << bits;
    }
    return t;
}();
static_assert(kLengthRanges[kCodedLengths - 1].base + (1u << kLengthRanges[kCodedLengths - 1].bits) - 1 == kMaxMatch);
static_assert(kDistanceRanges[kCodedDistances - 1].base + (1u << kDistanceRanges[kCodedDistances - 1].bits) - 1 ==
              65536);

// "Length value": 3 bits; 7 is continued by one more for each 1 bit up to the first 0 bit.
unsigned read_length_value(BitReader& in) {
    in.refill();
    unsigned v = in.get(3);
    if (v == 7) {
        while (in.get(1) == 1) {
            if (++v > kMaxLen) fail("invalid Huffman table (code length over 16)");
            in.refill();
        }
    }
    return v;
}

class BlockDecoder {
public:
    BlockDecoder(const BlockParams& p, const Packed& in)
        : p_(p), in_(in), pt_(8, kNT), ct_(12, kNC), ptree_(8, kMaxNP) {}

    // kCoded: the LHARK coding of lengths and distances.
    template <bool kCoded>
    void run(std::uint64_t out_size, Sink& sink);

private:
    void read_block_header();
    void read_pre_tree();
    void read_c_tree();
    void read_p_tree();

    BlockParams p_;
    BitReader in_;
    HuffTable pt_;
    HuffTable ct_;
    HuffTable ptree_;
    unsigned left_in_block_ = 0;
};

void BlockDecoder::read_pre_tree() {
    std::uint8_t len[kNT] = {};
    const unsigned n = in_.read(5);
    if (n == 0) {
        const unsigned c = in_.read(5);
        if (c >= kNT) fail("invalid Huffman table (pre-tree symbol out of range)");
        pt_.set_single(c);
        return;
    }
    if (n > kNT) fail("invalid Huffman table (pre-tree too long)");
    unsigned i = 0;
    while (i < n) {
        len[i++] = static_cast<std::uint8_t>(read_length_value(in_));
        if (i == 3) {
            // Right after the third length, a 2-bit count of zero lengths follows.
            unsigned k = in_.read(2);
            while (k-- && i < kNT) len[i++] = 0;
        }
    }
    pt_.build(len, kNT);
}

void BlockDecoder::read_c_tree() {
    std::uint8_t len[kNC] = {};
    const unsigned n = in_.read(9);
    if (n == 0) {
        const unsigned c = in_.read(9);
        if (c >= kNC) fail("invalid Huffman table (symbol out of range)");
        ct_.set_single(c);
        return;
    }
    if (n > kNC) fail("invalid Huffman table (literal/length tree too long)");
    unsigned i = 0;
    while (i < n) {
        in_.refill();
        const unsigned s = pt_.decode(in_);
        if (s <= 2) {
            unsigned run = 1;
            if (s == 1) run = 3 + in_.get(4);
            else if (s == 2) run = 20 + in_.get(9);
            if (run > n - i) fail("invalid Huffman table (zero run past the end)");
            i += run;  // already zero
        } else {
            len[i++] = static_cast<std::uint8_t>(s - 2);
        }
    }
    ct_.build(len, kNC);
}

void BlockDecoder::read_p_tree() {
    std::uint8_t len[kMaxNP] = {};
    const unsigned n = in_.read(p_.pbit);
    if (n == 0) {
        // A position code of np or more is caught where it is used.
        ptree_.set_single(in_.read(p_.pbit));
        return;
    }
    if (n > p_.np) fail("invalid Huffman table (position tree too long)");
    for (unsigned i = 0; i < n; ++i) len[i] = static_cast<std::uint8_t>(read_length_value(in_));
    ptree_.build(len, p_.np);
}

void BlockDecoder::read_block_header() {
    left_in_block_ = in_.read(16);
    read_pre_tree();
    read_c_tree();
    read_p_tree();
}

template <bool kCoded>
void BlockDecoder::run(std::uint64_t out_size, Sink& sink) {
    const std::size_t window = p_.window;
    const std::size_t cap = window + kChunk;
    std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[cap + kSlop]);
    std::uint8_t* const buf = storage.get();
    std::size_t pos = 0;      // next byte to write
    std::size_t flushed = 0;  // first byte not yet passed to the sink
    std::uint64_t left = out_size;
    const unsigned np = p_.np;

    while (left != 0) {
        if (pos >= cap) {
            sink.write(buf + flushed, pos - flushed);
            std::memmove(buf, buf + pos - window, window);
            pos = flushed = window;
        }
        // Decode up to `stop`: the end of the chunk or of the output, whichever comes first.
        const std::size_t room = cap - pos;
        const std::size_t stop = pos + static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
        const std::size_t start = pos;
        // A match may run on past `stop` into the slop, but never past the end of the output.
        const std::size_t out_limit = start + static_cast<std::size_t>(std::min<std::uint64_t>(left, room + kMaxMatch));

        while (pos < stop) {
            if (left_in_block_ == 0) read_block_header();
            // Codes left in this block; each produces at least one byte, so this bounds the loop.
            std::size_t codes = std::min<std::size_t>(left_in_block_, stop - pos);
            const std::size_t codes_before = codes;
            while (codes != 0 && pos < stop) {
                --codes;
                in_.refill();
                const unsigned c = ct_.decode(in_);
                if (c < 256) {
                    buf[pos++] = static_cast<std::uint8_t>(c);
                    continue;
                }
                std::size_t len, dist;
                if constexpr (kCoded) {
                    const unsigned k = c - 256;
                    if (k >= kCodedLengths) [[unlikely]]
                        fail("invalid length code in compressed data");
                    len = kLengthRanges[k].base + in_.get(kLengthRanges[k].bits);
                    const unsigned pc = ptree_.decode(in_);
                    if (pc >= np) [[unlikely]]
                        fail("invalid position code in compressed data");
                    dist = kDistanceRanges[pc].base + in_.get(kDistanceRanges[pc].bits);
                } else {
                    len = c - 253;
                    const unsigned pc = ptree_.decode(in_);
                    if (pc >= np) [[unlikely]]
                        fail("invalid position code in compressed data");
                    dist = pc <= 1 ? pc + 1 : (std::size_t{1} << (pc - 1)) + in_.get(pc - 1) + 1;
                }
                if (dist > pos) [[unlikely]]
                    fail("match refers before the start of the data");
                if (len > out_limit - pos) len = out_limit - pos;
                std::uint8_t* d = buf + pos;
                const std::uint8_t* s = d - dist;
                pos += len;
                if (dist >= 8) {
                    std::uint8_t* const e = d + len;
                    do {
                        std::memcpy(d, s, 8);
                        d += 8;
                        s += 8;
                    } while (d < e);
                } else if (dist == 1) {
                    std::memset(d, *s, len);
                } else {
                    for (std::size_t k = 0; k < len; ++k) d[k] = s[k];
                }
            }
            left_in_block_ -= static_cast<unsigned>(codes_before - codes);
        }
        left -= pos - start;
    }
    in_.finish();
    if (pos > flushed) sink.write(buf + flushed, pos - flushed);
}

}  // namespace
}  // namespace lzh::detail
