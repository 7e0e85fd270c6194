// LHARK's -lk7-: the block decoder with coded lengths and distances (see decode_blocks_impl.h).
#include "decode_blocks_impl.h"

namespace lzh::detail {

void decode_coded_blocks(const BlockParams& params, const std::uint8_t* in, std::size_t in_size,
                         std::uint64_t out_size, Sink& sink) {
    BlockDecoder(params, in, in_size).run<true>(out_size, sink);
}

}  // namespace lzh::detail
