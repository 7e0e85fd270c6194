// The end of an ELF executable's image, where our self-extractor's marker sits.
#include <algorithm>
#include <cstring>

#include "archive.h"
#include "header_format.h"

namespace lzh {

using hdr::u16;
using hdr::u32;
using hdr::u64;

std::uint64_t elf_end(const std::uint8_t* d, std::size_t size) {
    MemoryBytes bytes(d, size);
    return elf_end(bytes);
}

// Takes the furthest file offset that the ELF header, the section table, a section or a segment
// reaches. A result of 0 means there is no usable end: not a 64-bit little-endian ELF file, or one
// whose parts reach past the file.
std::uint64_t elf_end(ArchiveBytes& bytes) {
    const std::uint64_t size = bytes.size();
    std::size_t got = 0;
    if (size < 64) return 0;
    const std::uint8_t* d = bytes.view(0, 0, 64, got);
    if (std::memcmp(d,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        d[4] != 2 || d[5] != 1)
        return 0;
    const std::uint64_t phoff = u64(d + 0x20), shoff = u64(d + 0x28);
    const unsigned phentsize = u16(d + 0x36), phnum = u16(d + 0x38);
    const unsigned shentsize = u16(d + 0x3A), shnum = u16(d + 0x3C);
    std::uint64_t end = 64;
    // Comparing with what is left after shoff keeps a huge offset from wrapping the sum. With size
    // 1000 and shoff 900, two 64-byte entries need 128 of the 100 bytes left, so the table is
    // ignored.
    if (shoff && shentsize && shoff <= size && static_cast<std::uint64_t>(shnum) * shentsize <= size - shoff) {
        end = std::max<std::uint64_t>(end, shoff + static_cast<std::uint64_t>(shnum) * shentsize);
        for (unsigned i = 0; i < shnum; ++i) {
            if (shentsize < 0x28) continue;
            const std::uint8_t* s = bytes.view(1, shoff + static_cast<std::uint64_t>(i) * shentsize, 0x28, got);
            // Such a section (.bss, say) has a size in memory but takes no bytes in the file, so
            // counting it would push the end too far.
            if (u32(s + 4) == 8 /* SHT_NOBITS */) continue;
            end = std::max<std::uint64_t>(end, u64(s + 0x18) + u64(s + 0x20));
        }
    }
    // Segments count by their size in the file, so an executable without a section table still
    // gets an end.
    if (phoff && phentsize >= 0x30 && phoff <= size && static_cast<std::uint64_t>(phnum) * phentsize <= size - phoff) {
        for (unsigned i = 0; i < phnum; ++i) {
            const std::uint8_t* s = bytes.view(1, phoff + static_cast<std::uint64_t>(i) * phentsize, 0x30, got);
            end = std::max<std::uint64_t>(end, u64(s + 8) + u64(s + 0x20));
        }
    }
    return end <= size ? end : 0;
}

}  // namespace lzh
