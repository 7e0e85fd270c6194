// CRC-16 of the archive format: polynomial 0x8005 processed reflected (0xA001), initial value 0.
// It runs over every decoded byte, so it works sixteen bytes per step (slicing-by-16): table k
// maps a byte to its effect on the CRC after k further zero bytes.
#include "codec.h"

#include <array>
#include <cstring>

namespace lzh {
namespace {

using Tables = std::array<std::array<std::uint16_t, 256>, 16>;

constexpr Tables make_tables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint16_t>(i);
        for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 1) ? (c >> 1) ^ 0xA001 : c >> 1);
        t[0][i] = c;
    }
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned k = 1; k < 16; ++k)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}
constexpr Tables kT = make_tables();

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = crc;
    const std::uint8_t* d = data;
    while (size >= 16) {
        // The CRC's two bytes fold into the first two data bytes; the other fourteen go on their own.
        c ^= static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8;
        c = kT[15][c & 0xFF] ^ kT[14][c >> 8] ^ kT[13][d[2]] ^ kT[12][d[3]] ^ kT[11][d[4]] ^ kT[10][d[5]] ^
            kT[9][d[6]] ^ kT[8][d[7]] ^ kT[7][d[8]] ^ kT[6][d[9]] ^ kT[5][d[10]] ^ kT[4][d[11]] ^ kT[3][d[12]] ^
            kT[2][d[13]] ^ kT[1][d[14]] ^ kT[0][d[15]];
        d += 16;
        size -= 16;
    }
    data = d;
    while (size--) c = (c >> 8) ^ kT[0][(c ^ *data++) & 0xFF];
    return static_cast<std::uint16_t>(c);
}

}  // namespace lzh
