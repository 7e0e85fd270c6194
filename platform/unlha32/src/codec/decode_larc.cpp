// Decoders of the two older LZSS methods -lz5- and -lzs-. Both name a match by its absolute
// position in a ring buffer rather than by a distance, and both start with a pre-filled ring
// that real archives do refer to.
#include "bitreader.h"
#include "decode_internal.h"

namespace lzh::detail {

// -lz5-: 4 KiB ring. A flag byte announces eight items, least significant bit first: 1 = one
// literal byte, 0 = two bytes holding a 12-bit ring position and a 4-bit length (3..18).
// The ring starts with 13 copies of every byte value, then 0..255, then 255..0, 128 zeros,
// 110 spaces and 18 zeros; writing starts at those last 18 bytes (larc333/initial.lzs reads the
// whole initial ring back).
void decode_lz5(const Packed& in, std::uint64_t out_size, Sink& sink) {
    constexpr std::size_t kRing = 4096;
    RingOutput out(sink, out_size, kRing, ' ');
    std::uint8_t* ring = out.ring();
    std::size_t i = 0;
    for (unsigned v = 0; v < 256; ++v)
        for (int k = 0; k < 13; ++k) ring[i++] = static_cast<std::uint8_t>(v);
    for (unsigned v = 0; v < 256; ++v) ring[i++] = static_cast<std::uint8_t>(v);
    for (unsigned v = 0; v < 256; ++v) ring[i++] = static_cast<std::uint8_t>(255 - v);
    for (int k = 0; k < 128; ++k) ring[i++] = 0;
    for (std::size_t k = kRing - 18; k < kRing; ++k) ring[k] = 0;
    out.set_pos(kRing - 18);

    // Byte-aligned: the bytes are taken whole from a bit reader, each checked to be there.
    BitReader bytes(in);
    std::uint64_t p = 0;
    auto next = [&] {
        if (p++ >= in.size) fail("compressed data ends early");
        bytes.refill();
        return bytes.get(8);
    };
    unsigned flags = 0;  // bit 8 and up mark how many flags are left
    while (!out.done()) {
        if ((flags & 0x100) == 0) flags = next() | 0xFF00u;
        const bool literal = flags & 1;
        flags >>= 1;
        if (literal) {
            out.put(static_cast<std::uint8_t>(next()));
        } else {
            if (in.size - p < 2) fail("compressed data ends early");
            const unsigned lo = next(), hi = next();
            out.copy_from(lo | ((hi & 0xF0u) << 4), (hi & 0x0Fu) + 3);
        }
    }
    out.flush();
}

// -lzs-: 2 KiB ring of spaces, a bit stream: 1 + 8 bits = literal; 0 + 11-bit ring position +
// 4-bit length (2..17).
void decode_lzs(const Packed& in, std::uint64_t out_size, Sink& sink) {
    constexpr std::size_t kRing = 2048;
    RingOutput out(sink, out_size, kRing, ' ');
    out.set_pos(kRing - 17);
    BitReader bits(in);
    while (!out.done()) {
        bits.refill();
        if (bits.get(1)) {
            out.put(static_cast<std::uint8_t>(bits.get(8)));
        } else {
            const unsigned pos = bits.get(11);
            out.copy_from(pos, bits.get(4) + 2);
        }
    }
    bits.finish();
    out.flush();
}

}  // namespace lzh::detail
