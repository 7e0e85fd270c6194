// The move-to-front list of byte values that the -pm1- and -pm2- decoders code literals in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lzh::detail {

// The byte values ordered by how recently each was written, most recent first. The initial order
// favours text: printable ASCII, the control characters, then the upper half with the
// single-byte katakana block (0xA0..0xDF) ahead of 0x80..0x9F and 0xE0..0xFF.
class RecencyList {
public:
    RecencyList() {
        std::size_t i = 0;
        for (unsigned v = 0x20; v < 0x80; ++v) order_[i++] = static_cast<std::uint8_t>(v);
        for (unsigned v = 0x00; v < 0x20; ++v) order_[i++] = static_cast<std::uint8_t>(v);
        for (unsigned v = 0xA0; v < 0xE0; ++v) order_[i++] = static_cast<std::uint8_t>(v);
        for (unsigned v = 0x80; v < 0xA0; ++v) order_[i++] = static_cast<std::uint8_t>(v);
        for (unsigned v = 0xE0; v < 0x100; ++v) order_[i++] = static_cast<std::uint8_t>(v);
    }
    // The byte at `index` (0..255), moved to the front.
    std::uint8_t take(unsigned index) {
        const std::uint8_t b = order_[index];
        std::memmove(&order_[1], &order_[0], index);
        order_[0] = b;
        return b;
    }
    void touch(std::uint8_t b) {
        if (order_[0] == b) return;
        const void* at = std::memchr(order_.data(), b, order_.size());
        take(static_cast<unsigned>(static_cast<const std::uint8_t*>(at) - order_.data()));
    }

private:
    std::array<std::uint8_t, 256> order_;
};

}  // namespace lzh::detail
