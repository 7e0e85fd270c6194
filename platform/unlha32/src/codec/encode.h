// Encoder internals shared by the benchmarks and the tests: tuning knobs, a view of every block
// header written, and the thread count. The container uses lzh::encode() from codec.h only.
#pragma once

#include <cstdint>
#include <functional>

#include "codec.h"

namespace lzh {

// The code lengths of one block, as written to the stream.
struct BlockInfo {
    std::uint32_t codes = 0;      // S: literals + matches in the block
    const std::uint8_t* pre_len;  // 19 pre-tree lengths
    int pre_single = -1;          // the only pre-tree symbol, or -1 (never used by this encoder)
    const std::uint8_t* c_len;    // 510 literal/length code lengths
    const std::uint8_t* p_len;    // np position code lengths (all zero when single-symbol form)
    int p_single = -1;            // the only position symbol, or -1
    int np = 0;
    std::uint64_t bits = 0;          // block size in bits, header included
    std::uint32_t matches = 0;       // match codes in the block
    std::uint32_t max_distance = 0;  // longest match distance used
    std::uint32_t max_length = 0;    // longest match length used
};

struct EncodeOptions {
    unsigned threads = 0;       // 0: one per usable core, at most 8; 1: all in the calling thread
    unsigned depth = 0;         // match finder nodes per position (0: method default)
    unsigned nice_len = 0;      // match length that ends the search (0: method default)
    unsigned passes = 0;        // parse/rebuild rounds per segment (0: default)
    unsigned block_passes = 0;  // re-parse rounds per block with its own codes (0: default)
    // Called for every block in stream order (from the calling thread).
    std::function<void(const BlockInfo&)> on_block;
};

EncodeStats encode(const std::uint8_t* in, std::size_t size, Method method, Sink& sink, std::uint64_t give_up_above,
                   const EncodeOptions& options);
EncodeStats encode(Source& source, std::uint64_t size, Method method, Sink& sink, std::uint64_t give_up_above,
                   const EncodeOptions& options);

}  // namespace lzh
