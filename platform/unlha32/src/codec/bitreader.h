// MSB-first bit reader over a bounded byte range or a bounded input, with a 64-bit buffer.
// Internal to the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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

// A member's packed bytes: in memory (`data`, `size`), or pulled from `input` in pieces, `size`
// of them in all.
struct Packed {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    Input* input = nullptr;
};

// Bits are taken from the most significant end of each byte, bytes in order. The valid bits sit
// at the top of `buf_`; after refill() at least 56 of them are there. Past the end of the input
// the reader supplies zero bits (the last byte of a stream is padded that way), but once more
// than the buffer can hold has been supplied, the data has certainly run out and it throws.
// finish() checks exactly that no bit past the end was consumed. Bytes pulled from an Input go
// through a buffer of kPiece bytes, so memory stays the same whatever the size.
class BitReader {
public:
    explicit BitReader(const Packed& in) {
        if (in.input) {
            input_ = in.input;
            pending_ = in.size;
            piece_.reset(new std::uint8_t[kPiece]);
            begin_ = p_ = end_ = piece_.get();
        } else {
            begin_ = p_ = in.data;
            end_ = in.data + in.size;
        }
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
        return (dropped_ + static_cast<std::uint64_t>(p_ - begin_) + pad_) * 8 - count_;
    }
    void finish() const {
        if (consumed_bits() > (dropped_ + static_cast<std::uint64_t>(end_ - begin_) + pending_) * 8)
            fail("compressed data ends early");
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 16;

    void refill_slow() {
        if (pending_ != 0) {
            pull();
            if (end_ - p_ >= 8) return refill();
        }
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

    // Moves the bytes not yet taken to the front of the buffer and fills it up from the input.
    void pull() {
        const std::size_t keep = static_cast<std::size_t>(end_ - p_);
        std::memmove(piece_.get(), p_, keep);
        dropped_ += static_cast<std::uint64_t>(p_ - begin_);
        begin_ = p_ = piece_.get();
        std::uint8_t* end = piece_.get() + keep;
        while (pending_ != 0 && end < piece_.get() + kPiece) {
            const std::size_t room = static_cast<std::size_t>(piece_.get() + kPiece - end);
            const std::size_t want = pending_ < room ? static_cast<std::size_t>(pending_) : room;
            const std::size_t got = input_->read(end, want);
            if (got == 0 || got > want) fail("compressed data ends early");
            end += got;
            pending_ -= got;
        }
        end_ = end;
    }

    const std::uint8_t* begin_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
    std::size_t pad_ = 0;
    Input* input_ = nullptr;
    std::uint64_t pending_ = 0;  // bytes the input has still to give
    std::uint64_t dropped_ = 0;  // bytes moved out of the buffer, all taken
    std::unique_ptr<std::uint8_t[]> piece_;
};

}  // namespace lzh::detail
