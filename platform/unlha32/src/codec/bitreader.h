// MSB-first bit reader over a bounded byte range, with a 64-bit buffer.
// Internal to the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec.h"

namespace lzh::detail {

[[noreturn]] inline void fail(const char* message) { throw CodecError(message); }

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Bits are taken from the most significant end of each byte, bytes in order. The valid bits sit
// at the top of `buf_`; after refill() at least 56 of them are there. Past the end of the input
// the reader supplies zero bits (the last byte of a stream is padded that way), but once more
// than the buffer can hold has been supplied, the data has certainly run out and it throws.
// finish() checks exactly that no bit past the end was consumed.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size)
        : begin_(data), p_(data), end_(data + size) {
        refill();
    }

    void refill() {
        if (end_ - p_ >= 8) {
            // Bytes only partly taken are loaded again next time, at the same place: harmless.
            buf_ |= load_be64(p_) >> count_;
            p_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            refill_slow();
        }
    }

    // n in 1..32, at most the bits available (56 right after refill).
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buf_ >> (64 - n)); }
    void skip(unsigned n) {
        buf_ <<= n;
        count_ -= n;
    }
    // n in 0..32.
    std::uint32_t get(unsigned n) {
        if (n == 0) return 0;
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Like get() but refills first: for rarely used fields.
    std::uint32_t read(unsigned n) {
        refill();
        return get(n);
    }

    std::uint64_t consumed_bits() const {
        return static_cast<std::uint64_t>((p_ - begin_) + pad_) * 8 - count_;
    }
    void finish() const {
        if (consumed_bits() > static_cast<std::uint64_t>(end_ - begin_) * 8) fail("compressed data ends early");
    }

private:
    void refill_slow() {
        while (count_ < 56) {
            std::uint64_t b = 0;
            if (p_ < end_) {
                b = *p_++;
            } else if (++pad_ > 8) {
                fail("compressed data ends early");
            }
            buf_ |= b << (56 - count_);
            count_ += 8;
        }
    }

    const std::uint8_t* begin_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
    std::size_t pad_ = 0;
};

}  // namespace lzh::detail
