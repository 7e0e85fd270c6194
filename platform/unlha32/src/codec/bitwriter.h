// Bit output for the encoders: bits go most significant first into each byte, bytes in order,
// the last byte padded with zero bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec.h"

namespace lzh {

// Collects bits into a growing byte buffer.
class BitWriter {
public:
    // Appends the low `nbits` bits of `value` (nbits <= 32; higher bits of value must be zero).
    void put(std::uint32_t value, unsigned nbits) {
        acc_ = (acc_ << nbits) | value;
        bits_ += nbits;
        if (bits_ >= 32) {
            bits_ -= 32;
            const auto w = static_cast<std::uint32_t>(acc_ >> bits_);
            const std::uint8_t b[4] = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                                       static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
            buf_.insert(buf_.end(), b, b + 4);
        }
    }

    // Bits written so far.
    std::uint64_t bit_count() const { return static_cast<std::uint64_t>(buf_.size()) * 8 + bits_; }

    // Flushes the pending bits (zero padded) and returns the bytes; bit_count() stays valid.
    const std::vector<std::uint8_t>& finish() {
        if (finished_) return buf_;
        finished_ = true;
        final_bits_ = bit_count();
        while (bits_ >= 8) {
            bits_ -= 8;
            buf_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
        }
        if (bits_ > 0) {
            buf_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
            bits_ = 0;
        }
        return buf_;
    }
    std::uint64_t finished_bits() const { return final_bits_; }
    const std::vector<std::uint8_t>& bytes() const { return buf_; }

    void clear() {
        buf_.clear();
        acc_ = 0;
        bits_ = 0;
        final_bits_ = 0;
        finished_ = false;
    }

private:
    std::vector<std::uint8_t> buf_;
    std::uint64_t acc_ = 0;
    unsigned bits_ = 0;
    std::uint64_t final_bits_ = 0;
    bool finished_ = false;
};

// Joins bit strings that do not end on a byte boundary and passes whole bytes to a sink.
class BitJoiner {
public:
    explicit BitJoiner(Sink& sink) : sink_(sink) {}

    // Appends the first `nbits` bits of `data`.
    void append(const std::uint8_t* data, std::uint64_t nbits) {
        const std::size_t whole = static_cast<std::size_t>(nbits / 8);
        const unsigned rest = static_cast<unsigned>(nbits % 8);
        if (bits_ == 0) {
            flush_out();
            if (whole) sink_.write(data, whole);
            written_ += whole;
        } else {
            for (std::size_t i = 0; i < whole; ++i) {
                acc_ = (acc_ << 8) | data[i];
                out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
                if (out_.size() >= 1 << 16) flush_out();
            }
        }
        if (rest) {
            acc_ = (acc_ << rest) | (data[whole] >> (8 - rest));
            bits_ += rest;
            if (bits_ >= 8) {
                bits_ -= 8;
                out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
            }
        }
        acc_ &= 0xFF;
    }

    // Writes the last partial byte, zero padded. Returns the bytes written in total.
    std::uint64_t finish() {
        if (bits_) {
            out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
            bits_ = 0;
        }
        flush_out();
        return written_;
    }
    std::uint64_t bytes_so_far() const { return written_ + out_.size(); }

private:
    void flush_out() {
        if (out_.empty()) return;
        sink_.write(out_.data(), out_.size());
        written_ += out_.size();
        out_.clear();
    }

    Sink& sink_;
    std::vector<std::uint8_t> out_;
    std::uint32_t acc_ = 0;
    unsigned bits_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace lzh
