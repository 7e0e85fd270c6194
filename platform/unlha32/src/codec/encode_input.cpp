// The chunks' input: each chunk with the window before it and kMaxMatch bytes after it, read
// from the source once and in order.
#include <algorithm>
#include <cstring>

#include "encode_internal.h"

namespace lzh::encoder {

void ChunkReader::fill(std::size_t c, const ChunkInput* prev, ChunkInput& out) {
    const std::size_t s = c * kChunk, e = std::min(size_, s + kChunk);
    const std::size_t lo = s - std::min<std::size_t>(s, window_);
    const std::size_t hi = std::min(size_, e + kMaxMatch);
    out.bytes.resize(hi - lo);
    out.lo = lo;
    if (have_ > lo) std::memcpy(out.bytes.data(), prev->bytes.data() + (lo - prev->lo), have_ - lo);
    if (hi > have_) src_.read(out.bytes.data() + (have_ - lo), hi - have_);
    have_ = hi;
}

void ChunkReader::run(ChunkEncoder& enc, std::size_t c, const ChunkInput& in, std::uint64_t limit,
                      ChunkResult& out) const {
    const std::size_t s = c * kChunk, e = std::min(size_, s + kChunk);
    enc.run(in.bytes.data(), s - in.lo, e - in.lo, in.bytes.size(), limit, out);
}

}  // namespace lzh::encoder
