// Writing a level-2 member header.
#include <cstring>

#include "archive.h"
#include "charset.h"
#include "codec.h"
#include "header_format.h"

namespace lzh {

using namespace hdr;

// Builds the whole header in memory: a fixed part of kLevel2BaseSize bytes, then a chain of
// extensions gathered first in `exts`. The total size can be filled in only once that list is
// complete, and the header CRC only once every other byte is in place, so both are patched in
// late. An empty result means a size did not fit its 16-bit field, which put_header() reports as
// an error. write_member() calls this twice for a file and needs the same length both times.
std::vector<std::uint8_t> build_header(const NewHeader& nh) {
    std::vector<std::uint8_t> out(kLevel2BaseSize, 0);
    auto put16 = [](std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
        v[at] = static_cast<std::uint8_t>(x);
        v[at + 1] = static_cast<std::uint8_t>(x >> 8);
    };
    // Keeps the low 32 bits only: a size of 0x100000005 is written as 5, and the full value goes
    // into kSizes64 below.
    auto put32 = [](std::vector<std::uint8_t>& v, std::size_t at, std::uint64_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
    };
    std::memcpy(out.data() + kMethodAt, nh.method, 5);
    put32(out, kPackedSizeAt, nh.packed_size);
    put32(out, kOriginalSizeAt, nh.original_size);
    put32(out, kTimeAt, nh.mtime);
    out[kAttrAt] = 0x20;
    out[kLevelAt] = 2;
    put16(out, kCrcAt, nh.crc);
    out[kOsIdAt] = 'U';
    std::vector<std::vector<std::uint8_t>> exts;
    auto ext = [&](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> x;
        x.push_back(type);
        x.insert(x.end(), p, p + n);
        exts.push_back(std::move(x));
    };
    const std::uint8_t zero[2] = {0, 0};
    ext(ext::kHeaderCrc, zero, 2);
    if (!nh.name.empty()) ext(ext::kFileName, reinterpret_cast<const std::uint8_t*>(nh.name.data()), nh.name.size());
    if (!nh.dir.empty()) {
        std::string d = nh.dir;
        // A folder "a/b" becomes "a/b/" and is stored as a, 0xFF, b, 0xFF; one that already ends
        // in '/' gets no second separator.
        if (d.back() != '/') d.push_back('/');
        for (char& c : d)
            if (c == '/') c = static_cast<char>(0xFF);
        ext(ext::kDirName, reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
    }
    if (nh.utf16_names) {
        if (!nh.name.empty()) {
            const std::string w = utf8_to_utf16le(nh.name);
            ext(ext::kWideName, reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
        }
        if (!nh.dir.empty()) {
            std::string d = nh.dir;
            if (d.back() != '/') d.push_back('/');
            std::string w = utf8_to_utf16le(d);
            // Steps by whole UTF-16 units and tests both bytes, so U+012F (bytes 2F 01) is not
            // mistaken for a '/'.
            for (std::size_t i = 0; i + 1 < w.size(); i += 2)
                if (w[i] == '/' && w[i + 1] == 0) w[i] = w[i + 1] = static_cast<char>(0xFF);  // separators as 0xFFFF
            ext(ext::kWideDir, reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
        }
    }
    const std::uint8_t mode[2] = {static_cast<std::uint8_t>(nh.mode), static_cast<std::uint8_t>(nh.mode >> 8)};
    ext(ext::kUnixMode, mode, 2);
    // Group comes before user, 16 bits each: a uid of 70000 is stored as 4464.
    const std::uint8_t ids[4] = {static_cast<std::uint8_t>(nh.gid), static_cast<std::uint8_t>(nh.gid >> 8),
                                 static_cast<std::uint8_t>(nh.uid), static_cast<std::uint8_t>(nh.uid >> 8)};
    ext(ext::kUnixIds, ids, 4);
    // Packed data kept by write_member() is never larger than the original, so original_size alone
    // decides this in both of its calls and the length stays equal.
    if (nh.packed_size >= 0x100000000ull || nh.original_size >= 0x100000000ull) {
        std::uint8_t s[16];
        for (int i = 0; i < 8; ++i) {
            s[i] = static_cast<std::uint8_t>(nh.packed_size >> (8 * i));
            s[8 + i] = static_cast<std::uint8_t>(nh.original_size >> (8 * i));
        }
        ext(ext::kSizes64, s, 16);
    }
    auto total_of = [&]() {
        std::size_t t = kLevel2BaseSize;
        for (auto& x : exts) t += x.size() + 2;
        return t;
    };
    // A total size with a low byte of 0 reads as the end marker: grow by an attribute ext.
    if ((total_of() & 0xFF) == 0) {
        // Adds 5 bytes, so a total of 0x200 becomes 0x205.
        const std::uint8_t attr[2] = {static_cast<std::uint8_t>(nh.name.empty() ? 0x10 : 0x20), 0};
        ext(ext::kDosAttr, attr, 2);
    }
    const std::size_t total = total_of();
    for (auto& x : exts)
        if (x.size() + 2 > 0xFFFF) return {};
    if (total > 0xFFFF) return {};
    put16(out, kSizeAt, static_cast<std::uint32_t>(total));
    put16(out, kLevel2NextAt, static_cast<std::uint32_t>(exts[0].size() + 2));
    for (std::size_t i = 0; i < exts.size(); ++i) {
        out.insert(out.end(), exts[i].begin(), exts[i].end());
        // Each extension ends with the size of the one after it, counting type byte, payload and
        // this field: 8 for the name "a.txt". Zero ends the chain.
        std::size_t next = i + 1 < exts.size() ? exts[i + 1].size() + 2 : 0;
        out.push_back(static_cast<std::uint8_t>(next));
        out.push_back(static_cast<std::uint8_t>(next >> 8));
    }
    // Computed while the CRC's own two bytes are still zero.
    std::uint16_t c = crc16(0, out.data(), out.size());
    put16(out, kLevel2BaseSize + 1, c);  // the header CRC ext is first: its type byte, then the CRC
    return out;
}

}  // namespace lzh
