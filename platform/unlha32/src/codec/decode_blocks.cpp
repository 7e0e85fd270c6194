// Entry point of the -lh4- to -lh7- decoder (see decode_blocks_impl.h); LHARK's variant is
// decoded in decode_lk7.cpp.
#include "decode_blocks_impl.h"

namespace lzh::detail {

void decode_blocks(const BlockParams& params, const Packed& in, std::uint64_t out_size, Sink& sink) {
    if (params.coded_lengths) return decode_coded_blocks(params, in, out_size, sink);
    BlockDecoder(params, in).run<false>(out_size, sink);
}

}  // namespace lzh::detail
