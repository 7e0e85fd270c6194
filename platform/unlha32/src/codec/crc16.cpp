// CRC-16 of the archive format: polynomial 0x8005 processed reflected (0xA001), initial value 0.
// It runs over every decoded byte, so it works eight bytes per step (slicing-by-8): table k maps
// a byte to its effect on the CRC after k further zero bytes.
#include "codec.h"

#include <array>
#include <cstring>

namespace lzh {
namespace {

using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint16_t>(i);
        for (int k = 0; k < 8; ++k)
            c = static_cast<std::uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
        t[0][i] = c;
    }
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned k = 1; k < 8; ++k)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}
constexpr Tables kT = make_tables();

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = crc;
    while (size >= 8) {
        // Byte order independent: assemble the two 32-bit halves from bytes.
        const std::uint32_t lo = (data[0] | (data[1] << 8) | (data[2] << 16) |
                                  (static_cast<std::uint32_t>(data[3]) << 24)) ^ c;
        c = kT[7][lo & 0xFF] ^ kT[6][(lo >> 8) & 0xFF] ^ kT[5][(lo >> 16) & 0xFF] ^
            kT[4][lo >> 24] ^ kT[3][data[4]] ^ kT[2][data[5]] ^ kT[1][data[6]] ^ kT[0][data[7]];
        data += 8;
        size -= 8;
    }
    while (size--) c = (c >> 8) ^ kT[0][(c ^ *data++) & 0xFF];
    return static_cast<std::uint16_t>(c);
}

}  // namespace lzh
