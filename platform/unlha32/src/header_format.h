// The layout of an LZH member header, shared by the header reader, the header writer and the
// archive scan: little-endian field readers, the fixed offsets of the base header of each
// level, and the extended-header types this library reads or writes.
#pragma once

#include <cstdint>

namespace lzh::hdr {

inline std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// clang-format off
// Fields every level has at the same place.
constexpr unsigned kSizeAt         = 0;   // levels 0/1: base size minus 2 (1 byte); 2: total size (2); 3: word size (2)
constexpr unsigned kChecksumAt     = 1;   // levels 0/1: byte sum of the base header after the first two bytes
constexpr unsigned kMethodAt       = 2;   // "-lh5-" and the like, 5 bytes
constexpr unsigned kPackedSizeAt   = 7;   // 4 bytes
constexpr unsigned kOriginalSizeAt = 11;  // 4 bytes
constexpr unsigned kTimeAt         = 15;  // levels 0/1: DOS date and time; 2/3: Unix time (4 bytes)
constexpr unsigned kAttrAt         = 19;  // DOS attribute byte
constexpr unsigned kLevelAt        = 20;  // header level, 0 to 3

// Levels 0 and 1: the name with its length, then the data CRC; level 1 then the OS id.
constexpr unsigned kNameLengthAt   = 21;
constexpr unsigned kNameAt         = 22;  // the name, then the CRC (2 bytes), then level 0's extension or level 1's OS id
constexpr unsigned kShortMinSize   = 22;  // the shortest header of any level: up to the name

// Levels 2 and 3: data CRC and OS id, then the size fields.
constexpr unsigned kCrcAt          = 21;  // 2 bytes
constexpr unsigned kOsIdAt         = 23;
constexpr unsigned kLevel2NextAt   = 24;  // level 2: size of the first extended header (2 bytes)
constexpr unsigned kLevel2BaseSize = 26;  // level 2: where the extended headers begin
constexpr unsigned kLevel3TotalAt  = 24;  // level 3: total header size (4 bytes)
constexpr unsigned kLevel3NextAt   = 28;  // level 3: size of the first extended header (4 bytes)
constexpr unsigned kLevel3BaseSize = 32;  // level 3: where the extended headers begin
// clang-format on

// Extended-header types: one type byte, the payload, then the size of the next one.
namespace ext {
// clang-format off
constexpr std::uint8_t kHeaderCrc   = 0x00;  // CRC-16 of the whole header (2 bytes), counted as 0 while computed
constexpr std::uint8_t kFileName    = 0x01;  // 8-bit file name
constexpr std::uint8_t kDirName     = 0x02;  // 8-bit folder, components separated by 0xFF
constexpr std::uint8_t kDosAttr     = 0x40;  // DOS attribute (first byte)
constexpr std::uint8_t kWindowsTime = 0x41;  // creation, modification, access FILETIME (8 bytes each)
constexpr std::uint8_t kSizes64     = 0x42;  // packed and original size, 8 bytes each
constexpr std::uint8_t kWideName    = 0x44;  // UTF-16LE file name
constexpr std::uint8_t kWideDir     = 0x45;  // UTF-16LE folder, components separated by 0xFFFF
constexpr std::uint8_t kUnixMode    = 0x50;  // Unix permission and type bits (2 bytes)
constexpr std::uint8_t kUnixIds     = 0x51;  // Unix gid then uid (2 bytes each)
constexpr std::uint8_t kUnixTime    = 0x54;  // Unix modification time (4 bytes)
// clang-format on
}  // namespace ext

// The type bits of a Unix mode.
constexpr std::uint32_t kTypeMask = 0170000, kDirType = 0040000, kLinkType = 0120000;

}  // namespace lzh::hdr
