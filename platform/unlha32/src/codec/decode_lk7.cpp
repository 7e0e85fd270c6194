// LHARK's -lk7-: the block decoder with coded lengths and distances (see decode_blocks_impl.h).
#include "decode_blocks_impl.h"

namespace lzh::detail {

void decode_coded_blocks(const BlockParams& params, const Packed& in, std::uint64_t out_size, Sink& sink) {
    BlockDecoder(params, in).run<true>(out_size, sink);
}

}  // namespace lzh::detail
