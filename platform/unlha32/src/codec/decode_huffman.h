// Canonical Huffman decoding tables (codes of at most 16 bits), internal to the decoders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitreader.h"

namespace lzh::detail {

// A two-level lookup table. The first level is indexed by the next `bits` bits of the stream;
// codes longer than that point to a second-level table indexed by the following 16 - bits
// bits. An entry holds the symbol in its upper 16 bits and the code length (within its level)
// in the low 5 bits; kSub marks a pointer to a second-level table, kBad a bit pattern that no
// code of an incomplete table starts with.
class HuffTable {
public:
    static constexpr std::uint32_t kSub = 0x80;
    static constexpr std::uint32_t kBad = 0x40;

    HuffTable(unsigned bits, unsigned max_symbols)
        : bits_(bits), table_((1u << bits) + max_symbols * (1u << (16 - bits))) {}

    // Every code decodes to `symbol` and takes no bits.
    void set_single(unsigned symbol) {
        for (std::uint32_t i = 0, n = 1u << bits_; i < n; ++i) table_[i] = symbol << 16;
    }

    // Builds the canonical code for lengths[0..n-1] (0 = symbol unused, else 1..16).
    // An over-subscribed set of lengths is not a prefix code and is rejected; an incomplete one is
    // accepted, and a bit pattern that starts no code fails when it is met.
    void build(const std::uint8_t* lengths, unsigned n) {
        unsigned count[17] = {};
        for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
        count[0] = 0;
        std::uint32_t kraft = 0;
        for (unsigned len = 1; len <= 16; ++len) kraft += count[len] << (16 - len);
        if (kraft > 0x10000) fail("invalid Huffman table (over-subscribed code)");

        std::uint32_t next[17];
        std::uint32_t code = 0;
        for (unsigned len = 1; len <= 16; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        const unsigned b = bits_;
        const std::uint32_t first = 1u << b;
        std::fill(table_.begin(), table_.begin() + first, kBad);
        std::uint32_t used = first;  // next free second-level slot
        const unsigned sub_bits = 16 - b;
        for (unsigned sym = 0; sym < n; ++sym) {
            const unsigned len = lengths[sym];
            if (len == 0) continue;
            const std::uint32_t c = next[len]++;
            if (len <= b) {
                const std::uint32_t start = c << (b - len), span = 1u << (b - len);
                for (std::uint32_t i = 0; i < span; ++i) table_[start + i] = (sym << 16) | len;
            } else {
                const std::uint32_t prefix = c >> (len - b);
                std::uint32_t& head = table_[prefix];
                if (!(head & kSub)) {
                    head = (used << 16) | kSub;
                    std::fill(table_.begin() + used, table_.begin() + used + (1u << sub_bits), kBad);
                    used += 1u << sub_bits;
                }
                const std::uint32_t base = head >> 16;
                const std::uint32_t low = c & ((1u << (len - b)) - 1);
                const std::uint32_t start = low << (16 - len), span = 1u << (16 - len);
                for (std::uint32_t i = 0; i < span; ++i) table_[base + start + i] = (sym << 16) | (len - b);
            }
        }
    }

    // Needs at least 16 bits in the reader.
    unsigned decode(BitReader& in) const {
        std::uint32_t e = table_[in.peek(bits_)];
        if (e & (kSub | kBad)) [[unlikely]] {
            if (e & kBad) fail("invalid Huffman code in compressed data");
            in.skip(bits_);
            e = table_[(e >> 16) + in.peek(16 - bits_)];
            if (e & kBad) fail("invalid Huffman code in compressed data");
        }
        in.skip(e & 0x1F);
        return e >> 16;
    }

private:
    unsigned bits_;
    std::vector<std::uint32_t> table_;
};

}  // namespace lzh::detail
