// Shared pieces of the decoders: the per-method entry points and a byte-wise output buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitreader.h"
#include "codec.h"

namespace lzh::detail {

// Static Huffman block methods (-lh4- to -lh7-, and LHARK's -lk7-): window in bytes, number of
// position codes and the width of the position-tree count field.
struct BlockParams {
    unsigned window;
    unsigned np;
    unsigned pbit;
    bool coded_lengths = false;  // LHARK's lengths and distances (symbol + extra bits)
};
void decode_blocks(const BlockParams& params, const Packed& in, std::uint64_t out_size, Sink& sink);
// The same for BlockParams::coded_lengths (called by decode_blocks).
void decode_coded_blocks(const BlockParams& params, const Packed& in, std::uint64_t out_size, Sink& sink);

void decode_lh1(const Packed& in, std::uint64_t out_size, Sink& sink);
void decode_lz5(const Packed& in, std::uint64_t out_size, Sink& sink);
void decode_lzs(const Packed& in, std::uint64_t out_size, Sink& sink);
void decode_pm1(const Packed& in, std::uint64_t out_size, Sink& sink);
void decode_pm2(const Packed& in, std::uint64_t out_size, Sink& sink);

// Output for the byte-at-a-time methods: a ring of `ring_size` (a power of two) bytes holding
// the history, and a staging buffer passed to the sink in large pieces. put() returns false once
// out_size bytes have been produced.
class RingOutput {
public:
    RingOutput(Sink& sink, std::uint64_t out_size, std::size_t ring_size, std::uint8_t fill)
        : sink_(sink), left_(out_size), ring_(ring_size, fill), mask_(ring_size - 1), stage_(kStage) {}
    ~RingOutput() = default;

    bool done() const { return left_ == 0; }
    std::size_t pos() const { return r_; }
    void set_pos(std::size_t r) { r_ = r & mask_; }
    std::uint8_t at(std::size_t i) const { return ring_[i & mask_]; }
    std::uint8_t* ring() { return ring_.data(); }

    void put(std::uint8_t c) {
        ring_[r_] = c;
        r_ = (r_ + 1) & mask_;
        stage_[n_++] = c;
        --left_;
        if (n_ == kStage) flush();
    }
    // Copies `len` bytes starting at ring position `from` (absolute), stopping at out_size.
    void copy_from(std::size_t from, std::size_t len) {
        for (std::size_t k = 0; k < len && left_ != 0; ++k) put(ring_[(from + k) & mask_]);
    }
    void flush() {
        if (n_) sink_.write(stage_.data(), n_);
        n_ = 0;
    }

private:
    static constexpr std::size_t kStage = 1 << 16;
    Sink& sink_;
    std::uint64_t left_;
    std::vector<std::uint8_t> ring_;
    std::size_t mask_;
    std::size_t r_ = 0;
    std::vector<std::uint8_t> stage_;
    std::size_t n_ = 0;
};

}  // namespace lzh::detail
