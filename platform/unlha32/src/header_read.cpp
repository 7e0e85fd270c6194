// Reading one member header: the base header of each level in a function of its own, the chain
// of extended headers, the header CRC, and the names turned into a UTF-8 path.
#include <cstring>
#include <ctime>

#include "archive.h"
#include "charset.h"
#include "codec.h"
#include "header_format.h"

namespace lzh {
namespace {

using namespace hdr;

std::int64_t dos_to_unix(std::uint32_t t) {
    if (t == 0) return 0;
    std::tm tm{};
    tm.tm_sec = static_cast<int>((t & 0x1F) * 2);
    tm.tm_min = static_cast<int>((t >> 5) & 0x3F);
    tm.tm_hour = static_cast<int>((t >> 11) & 0x1F);
    tm.tm_mday = static_cast<int>((t >> 16) & 0x1F);
    tm.tm_mon = static_cast<int>(((t >> 21) & 0x0F)) - 1;
    tm.tm_year = static_cast<int>((t >> 25) & 0x7F) + 80;
    tm.tm_isdst = -1;
    std::time_t r = std::mktime(&tm);
    return r == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(r);
}

// Raw path bytes (separators '\', '/' or 0xFF) to "a/b/c"; each component decoded alone.
std::string path_to_utf8(const std::string& raw, std::uint8_t os, const char* forced) {
    std::string out, part;
    auto flush = [&](bool sep) {
        std::string conv = name_to_utf8(part, os, forced);
        for (char& c : conv)
            if (c == '\\') c = '/';
        out += conv;
        if (sep) out.push_back('/');
        part.clear();
    };
    for (unsigned char c : raw) {
        if (c == 0xFF) flush(true);
        else part.push_back(static_cast<char>(c));
    }
    flush(false);
    return out;
}

void split_path(const std::string& full, std::string& dir, std::string& name) {
    std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        name = full;
    } else {
        dir = full.substr(0, slash + 1);
        name = full.substr(slash + 1);
    }
}

// What the base header leaves for the extended headers and the names.
struct Raw {
    std::string name, dir;
    bool have_name = false, have_dir = false;
    std::string wide_name, wide_dir;  // from the UTF-16 headers, already UTF-8
    bool have_wide_name = false, have_wide_dir = false;
    std::uint64_t ext_begin = 0, ext_limit = 0, first_ext = 0;
    unsigned size_field = 2;
    std::uint64_t header_end = 0;  // end of the base header
    // Filled by the extended headers.
    std::int64_t crc_pos = -1;
    std::uint16_t header_crc = 0;
    bool have_sizes64 = false;
};

// Levels 0 and 1: the size byte, the checksum, the name and the CRC. Sets `hsize` and `n` (the
// name's length).
bool read_short_base(const std::uint8_t* h, std::uint64_t left, Entry& e, Raw& r, std::string& error,
                     std::uint64_t& hsize, unsigned& n) {
    hsize = static_cast<std::uint64_t>(h[kSizeAt]) + 2;
    if (hsize > left) {
        error = "header cut short";
        return false;
    }
    unsigned sum = 0;
    for (std::uint64_t i = 2; i < hsize; ++i) sum += h[i];
    if ((sum & 0xFF) != h[kChecksumAt]) {
        error = "header checksum wrong";
        return false;
    }
    n = h[kNameLengthAt];
    // Level 0: name and CRC; level 1 also the OS id and the size of the first extended header.
    // Some archivers end a level-0 header right after the name: a member without a CRC.
    const bool no_crc = e.level == 0 && hsize == kNameAt + n;
    const std::uint64_t min = e.level == 0 ? kNameAt + 2u + n : kNameAt + 5u + n;
    if (hsize < min && !no_crc) {
        error = "header too short for its name";
        return false;
    }
    r.name.assign(reinterpret_cast<const char*>(h + kNameAt), n);
    // Some archivers put a comment after the name, behind a NUL byte.
    if (std::size_t nul = r.name.find('\0'); nul != std::string::npos) {
        e.comment = r.name.substr(nul + 1);
        r.name.resize(nul);
    }
    r.have_name = true;
    if (no_crc) e.has_crc = false;
    else e.crc = u16(h + kNameAt + n);
    e.mtime = dos_to_unix(u32(h + kTimeAt));
    r.header_end = hsize;
    return true;
}

// Level 0: an optional extension after the CRC gives the OS id and, for 'U' and 'K', Unix
// time, mode and ids. No extended headers.
bool read_level0(const std::uint8_t* h, std::uint64_t left, std::uint64_t offset, Entry& e, Raw& r,
                 std::string& error) {
    std::uint64_t hsize = 0;
    unsigned n = 0;
    if (!read_short_base(h, left, e, r, error, hsize, n)) return false;
    const std::uint64_t ext_len = e.has_crc ? hsize - (kNameAt + 2 + n) : 0;
    const bool pmarc = e.method[1] == 'p' && e.method[2] == 'm';
    if (ext_len > 0 && !pmarc) {
        const std::uint8_t* x = h + kNameAt + 2 + n;
        e.os_id = x[0];
        if (x[0] == 'U' && ext_len >= 12) {
            e.mtime = u32(x + 2);
            e.has_mode = true;
            e.mode = u16(x + 6);
            e.has_ids = true;
            e.uid = u16(x + 8);
            e.gid = u16(x + 10);
        } else if (x[0] == 'K' && ext_len >= 7) {
            e.has_mode = true;
            e.mode = u16(x + ext_len - 6);
            e.has_ids = true;
            e.uid = u16(x + ext_len - 4);
            e.gid = u16(x + ext_len - 2);
        }
    }
    e.data_offset = offset + hsize;
    return true;
}

// Level 1: the OS id after the CRC, and extended headers behind the base header, counted in the
// packed size.
bool read_level1(const std::uint8_t* h, std::uint64_t left, Entry& e, Raw& r, std::string& error) {
    std::uint64_t hsize = 0;
    unsigned n = 0;
    if (!read_short_base(h, left, e, r, error, hsize, n)) return false;
    e.os_id = h[kNameAt + 2 + n];
    r.first_ext = u16(h + hsize - 2);
    r.ext_begin = hsize;
    // The extensions lie inside the packed size.
    std::uint64_t lim = hsize + e.packed_size;
    r.ext_limit = lim < left ? lim : left;
    return true;
}

// Levels 2 and 3: the CRC, OS id and time at the same offsets, and the total size, which must
// hold the base header of `base_size` bytes and fit in what is left; the extended headers lie
// inside it.
bool read_long_base(const std::uint8_t* h, std::uint64_t left, std::uint64_t base_size, std::uint64_t total, Entry& e,
                    Raw& r, std::string& error) {
    e.crc = u16(h + kCrcAt);
    e.os_id = h[kOsIdAt];
    e.mtime = u32(h + kTimeAt);
    if (total < base_size || total > left) {
        error = total < base_size ? "header size invalid" : "header cut short";
        return false;
    }
    r.ext_begin = base_size;
    r.ext_limit = total;
    r.header_end = total;
    return true;
}

// Level 2: a 2-byte total size.
bool read_level2(const std::uint8_t* h, std::uint64_t left, Entry& e, Raw& r, std::string& error) {
    if (left < kLevel2BaseSize) {
        error = "header cut short";
        return false;
    }
    std::uint64_t total = u16(h + kSizeAt);
    if (h[kOsIdAt] == 'K') total += 2;  // OS-9/68k writes the size two bytes short
    if (!read_long_base(h, left, kLevel2BaseSize, total, e, r, error)) return false;
    r.first_ext = u16(h + kLevel2NextAt);
    return true;
}

// Level 3: a word size of 4, a 4-byte total size and 4-byte extended-header sizes.
bool read_level3(const std::uint8_t* h, std::uint64_t left, Entry& e, Raw& r, std::string& error) {
    if (left < kLevel3BaseSize) {
        error = "header cut short";
        return false;
    }
    if (u16(h + kSizeAt) != 4) {
        error = "level-3 header with a word size other than 4";
        return false;
    }
    if (!read_long_base(h, left, kLevel3BaseSize, u32(h + kLevel3TotalAt), e, r, error)) return false;
    r.first_ext = u32(h + kLevel3NextAt);
    r.size_field = 4;
    return true;
}

// Walks the extended headers (type, payload, size of the next one) from r.ext_begin. Sets `p` to
// the end of the last one and `ext_total` to their summed size.
bool read_extensions(const std::uint8_t* h, Entry& e, Raw& r, std::string& error, std::uint64_t& p,
                     std::uint64_t& ext_total) {
    const unsigned size_field = r.size_field;
    p = r.ext_begin;
    ext_total = 0;
    std::uint64_t next = r.first_ext;
    while (next != 0) {
        if (next < 1 + size_field || p + next > r.ext_limit) {
            error = "extended header does not fit";
            return false;
        }
        const std::uint8_t* x = h + p;
        const std::uint64_t plen = next - 1 - size_field;
        const std::uint8_t* pl = x + 1;
        switch (x[0]) {
            case ext::kHeaderCrc:
                if (plen >= 2 && r.crc_pos < 0) {
                    r.crc_pos = static_cast<std::int64_t>(p + 1);
                    r.header_crc = u16(pl);
                }
                break;
            case ext::kFileName:
                r.name.assign(reinterpret_cast<const char*>(pl), plen);
                r.have_name = true;
                break;
            case ext::kDirName:
                r.dir.assign(reinterpret_cast<const char*>(pl), plen);
                r.have_dir = true;
                break;
            case ext::kWideName:
                r.wide_name = utf16le_to_utf8(pl, static_cast<std::size_t>(plen), false);
                r.have_wide_name = true;
                break;
            case ext::kWideDir:
                r.wide_dir = utf16le_to_utf8(pl, static_cast<std::size_t>(plen), true);
                r.have_wide_dir = true;
                break;
            case ext::kDosAttr:
                if (plen >= 1) e.dos_attr = pl[0];
                break;
            case ext::kWindowsTime:
                if (plen >= 16) {
                    std::uint64_t ft = u64(pl + 8);
                    if (ft != 0) e.mtime = static_cast<std::int64_t>(ft / 10000000ull) - 11644473600ll;
                }
                break;
            case ext::kSizes64:
                if (plen >= 16) {
                    e.packed_size = u64(pl);
                    e.original_size = u64(pl + 8);
                    r.have_sizes64 = true;
                }
                break;
            case ext::kUnixMode:
                if (plen >= 2) {
                    e.has_mode = true;
                    e.mode = u16(pl);
                }
                break;
            case ext::kUnixIds:
                if (plen >= 4) {
                    e.has_ids = true;
                    e.gid = u16(pl);
                    e.uid = u16(pl + 2);
                }
                break;
            case ext::kUnixTime:
                if (plen >= 4) e.mtime = u32(pl);
                break;
            default: break;
        }
        ext_total += next;
        p += next;
        next = size_field == 4 ? u32(h + p - 4) : u16(h + p - 2);
    }
    return true;
}

// The header CRC of extended header 0x00, over the header with its own two bytes as zero.
bool check_header_crc(const std::uint8_t* h, const Entry& e, const Raw& r) {
    auto check = [&](std::uint64_t len) {
        std::uint16_t c = crc16(0, h, static_cast<std::size_t>(r.crc_pos));
        const std::uint8_t zero[2] = {0, 0};
        c = crc16(c, zero, 2);
        c = crc16(c, h + r.crc_pos + 2, static_cast<std::size_t>(len - static_cast<std::uint64_t>(r.crc_pos) - 2));
        return c == r.header_crc;
    };
    bool good = check(r.header_end);
    if (!good && e.os_id == 'K' && e.level == 2) good = check(r.header_end - 2);
    return good;
}

// The member's path from the name fields, split into e.dir and e.name; a symlink's target
// split off; folders told apart.
void set_names(Entry& e, Raw& r, const char* name_charset) {
    // Names. The UTF-16 headers hold what the archiver meant exactly, and take precedence.
    std::string full;
    std::string d;
    if (r.have_wide_dir) d = r.wide_dir;
    else if (r.have_dir) d = path_to_utf8(r.dir, e.os_id, name_charset);
    if (e.level <= 1) {
        std::string base = path_to_utf8(r.name, e.os_id, name_charset);
        if (r.have_wide_name) {
            // The file name alone; the folder, if no folder header gives it, from the 8-bit name.
            std::string folder, ignored;
            split_path(base, folder, ignored);
            if (!r.have_wide_dir && !r.have_dir) d = folder;
            base = r.wide_name;
            for (char& c : base)
                if (c == '/' || c == '\\') c = '_';
        }
        if (!d.empty() && d.back() != '/') d.push_back('/');
        full = d + base;
    } else {
        if (!d.empty() && d.back() != '/') d.push_back('/');  // Amiga LhA omits the final 0xFF
        std::string n = r.have_wide_name ? r.wide_name : name_to_utf8(r.name, e.os_id, name_charset);
        for (char& c : n)
            if (c == '/' || (r.have_wide_name && c == '\\')) c = '_';
        full = d + n;
    }
    if (e.has_mode && (e.mode & kTypeMask) == kLinkType) {
        std::size_t bar = full.find('|');
        if (bar != std::string::npos) {
            e.link_target = full.substr(bar + 1);
            full.resize(bar);
        }
        if (e.link_target.empty()) e.damage = "symbolic link without a target";
    }
    split_path(full, e.dir, e.name);
    if (std::memcmp(e.method, "-lhd-", 5) == 0 && !e.is_symlink() && !e.name.empty()) {
        // A folder given as a name: make it the folder part.
        e.dir += e.name + "/";
        e.name.clear();
    }
    // Amiga LhA: folders stored as empty -lh0- members without a file name.
    if (std::memcmp(e.method, "-lh0-", 5) == 0 && e.name.empty() && e.original_size == 0 && e.packed_size == 0 &&
        !e.dir.empty())
        std::memcpy(e.method, "-lhd-", 5);
    if (e.is_dir() && e.has_mode && (e.mode & kTypeMask) == 0) e.mode |= kDirType;
}

}  // namespace

bool parse_header(const std::uint8_t* data, std::size_t size, std::uint64_t offset, Entry& e, bool& end,
                  std::string& error, const char* name_charset) {
    end = false;
    e = Entry{};
    if (offset >= size || data[offset] == 0) {
        end = true;
        return true;
    }
    const std::uint64_t left = size - offset;
    const std::uint8_t* h = data + offset;
    if (left < kShortMinSize) {
        error = "header cut short";
        return false;
    }
    e.header_offset = offset;
    std::memcpy(e.method, h + kMethodAt, 5);
    e.method[5] = '\0';
    e.level = h[kLevelAt];
    e.packed_size = u32(h + kPackedSizeAt);
    e.original_size = u32(h + kOriginalSizeAt);
    e.dos_attr = h[kAttrAt];
    Raw r;
    bool ok = false;
    switch (e.level) {
        case 0: ok = read_level0(h, left, offset, e, r, error); break;
        case 1: ok = read_level1(h, left, e, r, error); break;
        case 2: ok = read_level2(h, left, e, r, error); break;
        case 3: ok = read_level3(h, left, e, r, error); break;
        default: error = "unknown header level " + std::to_string(e.level); return false;
    }
    if (!ok) return false;

    std::uint64_t p = 0, ext_total = 0;
    if (!read_extensions(h, e, r, error, p, ext_total)) return false;

    if (e.level == 1) {
        r.header_end = p;
        if (ext_total > e.packed_size && !r.have_sizes64) {
            error = "extended headers larger than the packed size";
            return false;
        }
        if (!r.have_sizes64) e.packed_size -= ext_total;
        e.data_offset = offset + p;
    } else if (e.level >= 2) {
        e.data_offset = offset + r.header_end;
    }
    e.header_size = e.data_offset - offset;

    if (r.crc_pos >= 0) {
        if (!check_header_crc(h, e, r)) {
            error = "header CRC wrong";
            return false;
        }
        e.has_header_crc = true;
    }

    set_names(e, r, name_charset);
    return true;
}

}  // namespace lzh
