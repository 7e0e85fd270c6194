/*
 * Reads and writes LZH member headers and finds where an archive begins inside a larger file.
 * parse_archive settles the start first: behind an ELF image and its marker, at byte 0, or by a
 * search behind a stub. It then goes from member to member through header_at, which fetches a
 * window of bytes and has parse_header decode it; the data offset plus the packed size is the next
 * header's position. build_header goes the other way and produces level-2 headers that
 * parse_header can read back. Bytes are fetched as views through two numbered slots, so that the
 * search's window and a header's window can be held apart.
 */
#include "archive.h"

#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "charset.h"
#include "codec.h"

namespace lzh {
namespace {

// These readers put little-endian numbers together byte by byte, so the pointer needs no
// alignment. They check no bounds; the caller must know that the bytes are there.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

// The file-type bits of a Unix mode, in octal: the mask, a folder and a symbolic link.
constexpr std::uint32_t kTypeMask = 0170000, kDirType = 0040000, kLinkType = 0120000;

// Unpacks an MS-DOS date and time, date in the upper half, seconds in steps of two. The value is
// local time, and mktime works out daylight saving itself because of the -1. 0x5A210000 has year
// field 45, month 1 and day 1: midnight on 1 January 2025. Zero and dates that mktime refuses both
// give 0.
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
        // Backslashes become slashes only after decoding, since 0x5C can also be the second byte
        // of a Shift_JIS character. 0xFF, in contrast, is split off before decoding.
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

// The folder part keeps its final slash, so dir + name is always the full path again: "a/b/c"
// gives "a/b/" and "c".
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

// A cheap test of the five method bytes by their shape, made before a full parse. Any -lh?-
// passes, the folder method -lhd- included, so a match does not mean that the method can be
// unpacked.
bool method_like(const std::uint8_t* m) {
    if (m[0] != '-' || m[4] != '-') return false;
    if (m[1] == 'l' && m[2] == 'h') return true;
    if (m[1] == 'l' && m[2] == 'z') return m[3] == '4' || m[3] == '5' || m[3] == 's';
    if (m[1] == 'p' && m[2] == 'm') return m[3] != 's';
    return false;
}

}  // namespace

// A link may be stored with the folder method too, so the link test takes precedence and an entry
// is never both.
bool Entry::is_dir() const { return std::memcmp(method, "-lhd-", 5) == 0 && !is_symlink(); }

bool Entry::is_symlink() const { return (has_mode && (mode & kTypeMask) == kLinkType) || !link_target.empty(); }

// Resolves the stored path by its components, so the result is relative and has no "." or ".."
// left. A ".." removes the component before it and does nothing at the top: "/../a/./b" becomes
// "a/b". The result can be empty, which callers have to expect.
std::string Entry::safe_path() const {
    std::vector<std::string> parts;
    std::string full = dir + name, cur;
    auto push = [&]() {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '/') push();
        else if (c == '\0') continue;
        else if (const std::size_t n = control_length(full, i)) {  // no control characters on disk
            // The whole control character, n bytes long, becomes one underscore. The loop's own
            // ++i accounts for its last byte.
            cur.push_back('_');
            i += n - 1;
        } else cur.push_back(c);
    }
    push();
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out += parts[i];
    }
    // An empty result gets no slash, because "/" would name the root folder.
    if (is_dir() && !out.empty()) out.push_back('/');
    return out;
}

// Decodes the one header at `offset`. It returns true with `end` set at the end of the archive,
// true with `e` filled in for a member, and false with `error` set for damage, in which case `e`
// may be half filled. Offsets stored in `e` count from `data`.
bool parse_header(const std::uint8_t* data, std::size_t size, std::uint64_t offset, Entry& e, bool& end,
                  std::string& error, const char* name_charset) {
    end = false;
    e = Entry{};
    // A zero byte is the end marker. Running out of data exactly here counts as an end as well, so
    // an archive without a marker is accepted.
    if (offset >= size || data[offset] == 0) {
        end = true;
        return true;
    }
    const std::uint64_t left = size - offset;
    const std::uint8_t* h = data + offset;
    if (left < 22) {
        error = "header cut short";
        return false;
    }
    e.header_offset = offset;
    // Method, sizes, attribute and level are read from the same places whatever the level, so this
    // comes before the branches below.
    std::memcpy(e.method, h + 2, 5);
    e.method[5] = '\0';
    e.level = h[20];
    e.packed_size = u32(h + 7);
    e.original_size = u32(h + 11);
    e.dos_attr = h[19];
    std::string raw_name, raw_dir;
    bool have_name = false, have_dir = false;
    std::string wide_name, wide_dir;  // from the UTF-16 headers, already UTF-8
    bool have_wide_name = false, have_wide_dir = false;
    std::uint64_t ext_begin = 0, ext_limit = 0, first_ext = 0;
    unsigned size_field = 2;
    std::uint64_t header_end = 0;  // end of the base header

    if (e.level == 0 || e.level == 1) {
        // The size byte does not count itself or the checksum byte after it, hence the 2 here and
        // the sum starting at byte 2.
        const std::uint64_t hsize = static_cast<std::uint64_t>(h[0]) + 2;
        if (hsize > left) {
            error = "header cut short";
            return false;
        }
        unsigned sum = 0;
        for (std::uint64_t i = 2; i < hsize; ++i) sum += h[i];
        if ((sum & 0xFF) != h[1]) {
            error = "header checksum wrong";
            return false;
        }
        const unsigned n = h[21];
        // Level 0 needs 22 fixed bytes, the name and a two-byte CRC. Level 1 adds the system byte
        // and the size of the first extended header. For a five-byte name that makes 29 and 32.
        // The reads below depend on this check.
        const std::uint64_t min = e.level == 0 ? 24u + n : 27u + n;
        if (hsize < min) {
            error = "header too short for its name";
            return false;
        }
        raw_name.assign(reinterpret_cast<const char*>(h + 22), n);
        // Some archivers put a comment after the name, behind a NUL byte.
        if (std::size_t nul = raw_name.find('\0'); nul != std::string::npos) {
            e.comment = raw_name.substr(nul + 1);
            raw_name.resize(nul);
        }
        have_name = true;
        e.crc = u16(h + 22 + n);
        e.mtime = dos_to_unix(u32(h + 15));
        header_end = hsize;
        if (e.level == 0) {
            const std::uint64_t ext_len = hsize - (24 + n);
            const std::uint8_t* x = h + 24 + n;
            const bool pmarc = e.method[1] == 'p' && e.method[2] == 'm';
            if (ext_len > 0 && !pmarc) {
                e.os_id = x[0];
                if (x[0] == 'U' && ext_len >= 12) {
                    // The Unix time is exact to the second and replaces the DOS time set above.
                    e.mtime = u32(x + 2);
                    e.has_mode = true;
                    e.mode = u16(x + 6);
                    e.has_ids = true;
                    e.uid = u16(x + 8);
                    e.gid = u16(x + 10);
                } else if (x[0] == 'K' && ext_len >= 7) {
                    e.has_mode = true;
                    // These fields are counted from the end of the area, since they are its last
                    // six bytes whatever its length.
                    e.mode = u16(x + ext_len - 6);
                    e.has_ids = true;
                    e.uid = u16(x + ext_len - 4);
                    e.gid = u16(x + ext_len - 2);
                }
            }
            e.data_offset = offset + hsize;
        } else {
            e.os_id = h[24 + n];
            // The base header's last two bytes give the size of the first extended header, which
            // begins right behind them.
            first_ext = u16(h + hsize - 2);
            ext_begin = hsize;
            // The extensions lie inside the packed size.
            std::uint64_t lim = hsize + e.packed_size;
            ext_limit = lim < left ? lim : left;
        }
    } else if (e.level == 2) {
        if (left < 26) {
            error = "header cut short";
            return false;
        }
        // In level 2 the size covers the whole header, extended headers included, so it is also
        // where the data begins.
        std::uint64_t total = u16(h);
        e.crc = u16(h + 21);
        e.os_id = h[23];
        e.mtime = u32(h + 15);
        if (e.os_id == 'K') total += 2;  // OS-9/68k writes the size two bytes short
        if (total < 26 || total > left) {
            error = total < 26 ? "header size invalid" : "header cut short";
            return false;
        }
        first_ext = u16(h + 24);
        ext_begin = 26;
        ext_limit = total;
        header_end = total;
    } else if (e.level == 3) {
        if (left < 32) {
            error = "header cut short";
            return false;
        }
        if (u16(h) != 4) {
            error = "level-3 header with a word size other than 4";
            return false;
        }
        // Level 3 has the fields of level 2 in the same places, but its total size and its
        // extended header sizes take four bytes, which moves the first extended header to byte 32.
        std::uint64_t total = u32(h + 24);
        e.crc = u16(h + 21);
        e.os_id = h[23];
        e.mtime = u32(h + 15);
        if (total < 32 || total > left) {
            error = total < 32 ? "header size invalid" : "header cut short";
            return false;
        }
        first_ext = u32(h + 28);
        size_field = 4;
        ext_begin = 32;
        ext_limit = total;
        header_end = total;
    } else {
        error = "unknown header level " + std::to_string(e.level);
        return false;
    }

    // Extended headers: type, payload, size of the next one.
    std::uint64_t p = ext_begin, next = first_ext, ext_total = 0;
    // Where the header CRC is stored, or -1 if there is none. The check below has to treat those
    // two bytes as zero.
    std::int64_t crc_pos = -1;
    std::uint16_t header_crc = 0;
    bool have_sizes64 = false;
    while (next != 0) {
        // A size counts the type byte, the payload and the size field behind it; a five-byte name
        // with two-byte sizes makes 8. The lower limit keeps plen from wrapping below zero and
        // makes every round move forward.
        if (next < 1 + size_field || p + next > ext_limit) {
            error = "extended header does not fit";
            return false;
        }
        const std::uint8_t* x = h + p;
        const std::uint64_t plen = next - 1 - size_field;
        const std::uint8_t* pl = x + 1;
        switch (x[0]) {
            case 0x00:
                // Only the first CRC header counts; a later one is passed over.
                if (plen >= 2 && crc_pos < 0) {
                    crc_pos = static_cast<std::int64_t>(p + 1);
                    header_crc = u16(pl);
                }
                break;
            case 0x01:
                raw_name.assign(reinterpret_cast<const char*>(pl), plen);
                have_name = true;
                break;
            case 0x02:
                raw_dir.assign(reinterpret_cast<const char*>(pl), plen);
                have_dir = true;
                break;
            case 0x44:
                wide_name = utf16le_to_utf8(pl, static_cast<std::size_t>(plen), false);
                have_wide_name = true;
                break;
            case 0x45:
                wide_dir = utf16le_to_utf8(pl, static_cast<std::size_t>(plen), true);
                have_wide_dir = true;
                break;
            case 0x40:
                if (plen >= 1) e.dos_attr = pl[0];
                break;
            case 0x41:
                if (plen >= 16) {
                    std::uint64_t ft = u64(pl + 8);
                    // Windows file times count units of 100 nanoseconds from 1601, and 11644473600
                    // seconds lie between that and 1970. So 116444736000000000 gives 0.
                    if (ft != 0) e.mtime = static_cast<std::int64_t>(ft / 10000000ull) - 11644473600ll;
                }
                break;
            case 0x42:
                if (plen >= 16) {
                    e.packed_size = u64(pl);
                    e.original_size = u64(pl + 8);
                    // Remembered because the level-1 correction of the packed size must then be
                    // left out.
                    have_sizes64 = true;
                }
                break;
            case 0x50:
                if (plen >= 2) {
                    e.has_mode = true;
                    e.mode = u16(pl);
                }
                break;
            case 0x51:
                if (plen >= 4) {
                    e.has_ids = true;
                    // The group comes first here, the other way round from the level-0 area.
                    e.gid = u16(pl);
                    e.uid = u16(pl + 2);
                }
                break;
            case 0x54:
                if (plen >= 4) e.mtime = u32(pl);
                break;
            default: break;
        }
        ext_total += next;
        p += next;
        // The size of the next header is at the tail of the one just passed, so p has to be moved
        // first.
        next = size_field == 4 ? u32(h + p - 4) : u16(h + p - 2);
    }

    if (e.level == 1) {
        header_end = p;
        // A level-1 packed size includes the extended headers: 1000 with 30 bytes of them leaves
        // 970 bytes of data. The test keeps the subtraction from wrapping. A 64-bit packed size is
        // taken as the data alone.
        if (ext_total > e.packed_size && !have_sizes64) {
            error = "extended headers larger than the packed size";
            return false;
        }
        if (!have_sizes64) e.packed_size -= ext_total;
        e.data_offset = offset + p;
    } else if (e.level >= 2) {
        e.data_offset = offset + header_end;
    }
    e.header_size = e.data_offset - offset;

    if (crc_pos >= 0) {
        // Computes the CRC over the first len bytes of the header with the stored CRC replaced by
        // two zero bytes, as it was when the CRC was made.
        auto check = [&](std::uint64_t len) {
            std::uint16_t c = crc16(0, h, static_cast<std::size_t>(crc_pos));
            const std::uint8_t zero[2] = {0, 0};
            c = crc16(c, zero, 2);
            c = crc16(c, h + crc_pos + 2, static_cast<std::size_t>(len - static_cast<std::uint64_t>(crc_pos) - 2));
            return c == header_crc;
        };
        bool good = check(header_end);
        // The size was raised by two above for this system. The CRC may cover the length as
        // written, so that is tried as well.
        if (!good && e.os_id == 'K' && e.level == 2) good = check(header_end - 2);
        if (!good) {
            error = "header CRC wrong";
            return false;
        }
        e.has_header_crc = true;
    }

    // Names. The UTF-16 headers hold what the archiver meant exactly, and take precedence.
    std::string full;
    std::string d;
    if (have_wide_dir) d = wide_dir;
    else if (have_dir) d = path_to_utf8(raw_dir, e.os_id, name_charset);
    if (e.level <= 1) {
        // In levels 0 and 1 the name field may hold a whole path, so it is decoded as one.
        std::string base = path_to_utf8(raw_name, e.os_id, name_charset);
        if (have_wide_name) {
            // The file name alone; the folder, if no folder header gives it, from the 8-bit name.
            std::string folder, ignored;
            // The 8-bit name is still needed for its folder: "docs/x.txt" supplies "docs/" while
            // the UTF-16 header supplies the file name.
            split_path(base, folder, ignored);
            if (!have_wide_dir && !have_dir) d = folder;
            base = wide_name;
            for (char& c : base)
                if (c == '/' || c == '\\') c = '_';
        }
        if (!d.empty() && d.back() != '/') d.push_back('/');
        full = d + base;
    } else {
        if (!d.empty() && d.back() != '/') d.push_back('/');  // Amiga LhA omits the final 0xFF
        std::string n = have_wide_name ? wide_name : name_to_utf8(raw_name, e.os_id, name_charset);
        // A name in these levels is a single component, so a slash in it must not open another
        // folder.
        for (char& c : n)
            if (c == '/' || (have_wide_name && c == '\\')) c = '_';
        (void)have_name;
        full = d + n;
    }
    if (e.has_mode && (e.mode & kTypeMask) == kLinkType) {
        // A link is stored as "path|target". The full path is searched, since the bar may be in
        // either part, and it is cut before split_path so that slashes in the target are not taken
        // for the link's own folders.
        std::size_t bar = full.find('|');
        if (bar != std::string::npos) {
            e.link_target = full.substr(bar + 1);
            full.resize(bar);
        }
        // A link whose target is not given still gets a text, so link_target is never empty for a
        // link.
        if (e.link_target.empty()) e.link_target = "?";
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
    // A mode with permissions only, such as 0755, becomes 040755.
    if (e.is_dir() && e.has_mode && (e.mode & kTypeMask) == 0) e.mode |= kDirType;
    return true;
}

// Checks no bounds: the caller must keep offset + n within the data.
void MemoryBytes::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) { std::memcpy(out, data_ + offset, n); }

namespace {

// A header is first read through a window of kHeaderWindow bytes, and again through one of
// kMaxHeaderWindow when it does not fit.
constexpr std::size_t kHeaderWindow = std::size_t{64} << 10;
constexpr std::size_t kMaxHeaderWindow = std::size_t{4} << 20;

// parse_header() for the header at `off` of the archive's bytes.
bool header_at(ArchiveBytes& bytes, std::uint64_t off, Entry& e, bool& end, std::string& error,
               const char* name_charset) {
    const std::uint64_t size = bytes.size();
    // At or past the end there is nothing to view. The null pointer is not read, because
    // parse_header finds the offset at the size and reports the end.
    if (off >= size) return parse_header(nullptr, 0, 0, e, end, error, name_charset);
    std::size_t got = 0;
    const std::uint8_t* p = bytes.view(1, off, kHeaderWindow, got);
    bool ok = parse_header(p, got, 0, e, end, error, name_charset);
    // The failure may only mean that the window cut the header off, so any failure is tried once
    // more with the larger window, unless the first already reached the end of the archive.
    if (!ok && got < size - off && got < kMaxHeaderWindow) {
        error.clear();
        p = bytes.view(1, off, kMaxHeaderWindow, got);
        ok = parse_header(p, got, 0, e, end, error, name_charset);
    }
    if (ok && !end) {
        // The header was parsed at offset 0 of its window, so its positions are moved to the
        // archive's. header_size is a difference and stays as it is.
        e.header_offset += off;
        e.data_offset += off;
    }
    return ok;
}

}  // namespace

Listing parse_archive(const std::uint8_t* data, std::size_t size, const char* name_charset) {
    MemoryBytes bytes(data, size);
    return parse_archive(bytes, name_charset);
}

Listing parse_archive(ArchiveBytes& bytes, const char* name_charset) {
    Listing L;
    const std::uint64_t size = bytes.size();
    std::uint64_t start = 0;
    bool located = false;
    Entry e;
    bool end = false;
    std::string err;
    std::size_t got = 0;
    // Our own self-extractor: the marker right after the ELF image tells where the archive is.
    std::uint64_t elf = elf_end(bytes);
    // The size is tested first, so that the marker is only looked at when it lies within the file.
    if (elf != 0 && elf + kSfxMarkerSize <= size && std::memcmp(bytes.view(0, elf, 8, got), kSfxMagic, 8) == 0) {
        start = elf + kSfxMarkerSize;
        located = true;
    } else if (size >= 7 && method_like(bytes.view(0, 0, 8, got) + 2)) {
        located = true;  // an archive from its first byte: damage there is reported, not skipped
    } else if (size == 1 && bytes.view(0, 0, 1, got)[0] == 0) {
        located = true;  // an empty archive
    } else {
        // Behind a stub. A stub may hold a member of its own (a usage text) whose chain ends
        // with an end marker well before the real archive, or whose data runs into it. Taken,
        // in this order: the first header from which every header reads up to the end of the
        // file (only zero bytes after the end marker); else the first one from which the
        // headers read up to an end marker; else the first header found, so that the damage
        // is reported.
        // Each header is walked once: every position a chain passes through is remembered with
        // the chain's outcome, which a later candidate reaching it shares. The search thus grows
        // with the archive, not with its square.
        std::unordered_map<std::uint64_t, int> outcome;
        std::vector<std::uint64_t> walked;
        auto chain = [&](std::uint64_t off) {  // 0 broken, 1 ends early, 2 reaches the end
            Entry x;
            bool stop = false;
            std::string why;
            walked.clear();
            // Stays -1 when the chain comes to a proper end; what follows that end then decides
            // between 1 and 2.
            int result = -1;
            for (;;) {
                if (auto it = outcome.find(off); it != outcome.end()) {
                    result = it->second;
                    break;
                }
                walked.push_back(off);
                if (!header_at(bytes, off, x, stop, why, nullptr)) {
                    result = 0;
                    break;
                }
                if (stop) break;
                // Subtracting instead of adding keeps a huge 64-bit packed size from wrapping
                // round and passing the test.
                if (x.data_offset > size || x.packed_size > size - x.data_offset) {
                    result = 0;
                    break;
                }
                // The data begins behind the header, so off rises with each member and the walk
                // cannot go in circles.
                off = x.data_offset + x.packed_size;
            }
            if (result < 0) {
                result = 2;
                // Starts at the end marker itself, which is zero too. If the headers ran exactly
                // to the end of the file, the loop does not run and the result stays 2.
                for (std::size_t n = 0; off < size && result == 2; off += n) {
                    const std::uint8_t* p = bytes.view(1, off, kHeaderWindow, n);
                    for (std::size_t k = 0; k < n; ++k)
                        if (p[k] != 0) {
                            result = 1;
                            break;
                        }
                }
            }
            // Every position walked shares the chain's outcome, since from each of them the same
            // headers follow.
            for (std::uint64_t w : walked) outcome.emplace(w, result);
            return result;
        };
        bool have_first = false, have_clean = false;
        std::uint64_t first = 0, clean = 0;
        // The scan goes through the file in windows (slot 0); the chains read their headers
        // through the other slot.
        for (std::uint64_t i = 0; i + 22 <= size; ++i) {
            const std::uint8_t* w = bytes.view(0, i, 64, got);
            // The method's first dash is the third byte of a header, so the search for it begins
            // at w + 2.
            const void* hit = std::memchr(w + 2, '-', got - 2);
            if (!hit) {
                // With a full window of 64 bytes this adds 61 and the loop's ++i one more. The
                // third byte of position i + 62 is the first one not yet searched.
                i += got - 3;  // the next position whose third byte is past this window
                continue;
            }
            // Steps back from the dash to where its header would begin: a dash at w + 10 makes i +
            // 8 the candidate. That can be too close to the end, hence the second size test.
            i += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - w) - 2;
            if (i + 22 > size) break;
            if (!method_like(bytes.view(0, i, 22, got) + 2)) continue;
            // Names play no part in the search, so no charset is passed on. A candidate starting
            // with a zero byte reads as an end, not as a header.
            if (header_at(bytes, i, e, end, err, nullptr) && !end) {
                if (!have_first) {
                    have_first = true;
                    first = i;
                }
                const int c = chain(i);
                if (c == 2) {
                    start = i;
                    located = true;
                    break;
                }
                if (c == 1 && !have_clean) {
                    have_clean = true;
                    clean = i;
                }
            }
        }
        if (!located && have_clean) {
            start = clean;
            located = true;
        }
        if (!located && have_first) {
            start = first;
            located = true;
        }
    }
    if (!located) {
        L.found = false;
        L.ok = false;
        L.error = "no archive found";
        return L;
    }
    L.archive_offset = start;
    std::uint64_t off = start;
    while (true) {
        err.clear();
        if (!header_at(bytes, off, e, end, err, name_charset)) {
            // The members read before the damage stay in the listing, so they can still be used.
            L.ok = false;
            L.error = "damaged header at byte " + std::to_string(off) + ": " + err;
            break;
        }
        if (end) {
            // Tells a real marker from a file that simply stops. A marker at byte 500 of 512 gives
            // an end offset of 501; without one the end offset is the file's size.
            L.end_marker = off < size;
            L.end_offset = off < size ? off + 1 : off;
            break;
        }
        if (e.data_offset > size || e.packed_size > size - e.data_offset) {
            // Listed, but only the bytes present are ever read.
            e.cut_short = true;
            // The size is cut to what is there, and to 0 when the header's data would begin past
            // the end.
            e.packed_size = e.data_offset > size ? 0 : size - e.data_offset;
            L.entries.push_back(e);
            L.ok = false;
            L.error = "archive cut short in the data of " + e.display_path();
            L.end_offset = size;
            break;
        }
        L.entries.push_back(e);
        off = e.data_offset + e.packed_size;
    }
    return L;
}

// Builds a complete level-2 header, its CRC included. The result is empty when the header or one
// of its parts does not fit a 16-bit size, so the caller must check for that before writing it.
std::vector<std::uint8_t> build_header(const NewHeader& nh) {
    std::vector<std::uint8_t> out(26, 0);
    auto put16 = [](std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
        v[at] = static_cast<std::uint8_t>(x);
        v[at + 1] = static_cast<std::uint8_t>(x >> 8);
    };
    auto put32 = [](std::vector<std::uint8_t>& v, std::size_t at, std::uint64_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
    };
    std::memcpy(out.data() + 2, nh.method, 5);
    put32(out, 7, nh.packed_size);
    put32(out, 11, nh.original_size);
    put32(out, 15, nh.mtime);
    out[19] = 0x20;
    out[20] = 2;
    put16(out, 21, nh.crc);
    out[23] = 'U';
    std::vector<std::vector<std::uint8_t>> exts;
    // Collects the type and payload only. The two-byte size that follows each one belongs to its
    // successor and is not known yet, which is why 2 is added wherever sizes are counted.
    auto ext = [&](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> x;
        x.push_back(type);
        x.insert(x.end(), p, p + n);
        exts.push_back(std::move(x));
    };
    const std::uint8_t zero[2] = {0, 0};
    // Has to be the first extended header: the CRC is filled in at a fixed position at the end.
    ext(0x00, zero, 2);
    if (!nh.name.empty()) ext(0x01, reinterpret_cast<const std::uint8_t*>(nh.name.data()), nh.name.size());
    if (!nh.dir.empty()) {
        std::string d = nh.dir;
        // Folders are stored with 0xFF after every component, the last one included: "a/b" becomes
        // a, FF, b, FF. That byte never occurs in UTF-8 text, so it cannot be mistaken for part of
        // a name.
        if (d.back() != '/') d.push_back('/');
        for (char& c : d)
            if (c == '/') c = static_cast<char>(0xFF);
        ext(0x02, reinterpret_cast<const std::uint8_t*>(d.data()), d.size());
    }
    if (nh.utf16_names) {
        if (!nh.name.empty()) {
            const std::string w = utf8_to_utf16le(nh.name);
            ext(0x44, reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
        }
        if (!nh.dir.empty()) {
            std::string d = nh.dir;
            if (d.back() != '/') d.push_back('/');
            std::string w = utf8_to_utf16le(d);
            // Goes by whole UTF-16 units and tests both bytes, so a character such as U+012F,
            // stored as 2F 01, is not taken for a slash.
            for (std::size_t i = 0; i + 1 < w.size(); i += 2)
                if (w[i] == '/' && w[i + 1] == 0) w[i] = w[i + 1] = static_cast<char>(0xFF);  // separators as 0xFFFF
            ext(0x45, reinterpret_cast<const std::uint8_t*>(w.data()), w.size());
        }
    }
    const std::uint8_t mode[2] = {static_cast<std::uint8_t>(nh.mode), static_cast<std::uint8_t>(nh.mode >> 8)};
    ext(0x50, mode, 2);
    const std::uint8_t ids[4] = {static_cast<std::uint8_t>(nh.gid), static_cast<std::uint8_t>(nh.gid >> 8),
                                 static_cast<std::uint8_t>(nh.uid), static_cast<std::uint8_t>(nh.uid >> 8)};
    ext(0x51, ids, 4);
    // The 32-bit fields above hold only the low half of such sizes. parse_header replaces them
    // with the values from this header.
    if (nh.packed_size >= 0x100000000ull || nh.original_size >= 0x100000000ull) {
        std::uint8_t s[16];
        for (int i = 0; i < 8; ++i) {
            s[i] = static_cast<std::uint8_t>(nh.packed_size >> (8 * i));
            s[8 + i] = static_cast<std::uint8_t>(nh.original_size >> (8 * i));
        }
        ext(0x42, s, 16);
    }
    auto total_of = [&]() {
        std::size_t t = 26;
        for (auto& x : exts) t += x.size() + 2;
        return t;
    };
    // A total size with a low byte of 0 reads as the end marker: grow by an attribute ext.
    if ((total_of() & 0xFF) == 0) {
        // Adds five bytes: the type, two of payload and the size field. A total of 256 becomes
        // 261, whose low byte is 5. The value is the DOS attribute, 0x10 for a folder and 0x20 for
        // a file.
        const std::uint8_t attr[2] = {static_cast<std::uint8_t>(nh.name.empty() ? 0x10 : 0x20), 0};
        ext(0x40, attr, 2);
    }
    const std::size_t total = total_of();
    // Checked before any size is written, as a larger one would lose its upper bits in the 16-bit
    // fields.
    for (auto& x : exts)
        if (x.size() + 2 > 0xFFFF) return {};
    if (total > 0xFFFF) return {};
    put16(out, 0, static_cast<std::uint32_t>(total));
    put16(out, 24, static_cast<std::uint32_t>(exts[0].size() + 2));
    for (std::size_t i = 0; i < exts.size(); ++i) {
        out.insert(out.end(), exts[i].begin(), exts[i].end());
        // Each header is followed by the size of the next one, and the 0 after the last ends the
        // chain.
        std::size_t next = i + 1 < exts.size() ? exts[i + 1].size() + 2 : 0;
        out.push_back(static_cast<std::uint8_t>(next));
        out.push_back(static_cast<std::uint8_t>(next >> 8));
    }
    // Everything else must be in place by now, the CRC's own two bytes still being zero, because
    // that is the state parse_header recreates when it checks.
    std::uint16_t c = crc16(0, out.data(), out.size());
    put16(out, 27, c);  // ext 0x00 is first: type at 26, CRC at 27
    return out;
}

std::uint64_t elf_end(const std::uint8_t* d, std::size_t size) {
    MemoryBytes bytes(d, size);
    return elf_end(bytes);
}

// Finds where an ELF program ends in the file, which is where anything appended to it begins. That
// is the furthest end among the ELF header, the section table, the sections and the segments. It
// returns 0 for anything but a 64-bit little-endian ELF file, and when the end found lies past the
// file.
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
    // All header fields are taken from this view before the tables are read, and the tables go
    // through the other slot.
    const std::uint64_t phoff = u64(d + 0x20), shoff = u64(d + 0x28);
    const unsigned phentsize = u16(d + 0x36), phnum = u16(d + 0x38);
    const unsigned shentsize = u16(d + 0x3A), shnum = u16(d + 0x3C);
    std::uint64_t end = 64;
    // A table that does not lie wholly inside the file is ignored. Both counts are 16-bit, so
    // their 64-bit product cannot overflow.
    if (shoff && shentsize && shoff <= size && static_cast<std::uint64_t>(shnum) * shentsize <= size - shoff) {
        end = std::max<std::uint64_t>(end, shoff + static_cast<std::uint64_t>(shnum) * shentsize);
        for (unsigned i = 0; i < shnum; ++i) {
            // A shorter entry would not reach the offset and size fields read below.
            if (shentsize < 0x28) continue;
            const std::uint8_t* s = bytes.view(1, shoff + static_cast<std::uint64_t>(i) * shentsize, 0x28, got);
            // Such a section, .bss for example, has a size in memory but takes no bytes in the
            // file, and counting it would put the end too far on.
            if (u32(s + 4) == 8 /* SHT_NOBITS */) continue;
            end = std::max<std::uint64_t>(end, u64(s + 0x18) + u64(s + 0x20));
        }
    }
    // The segments count too, so the end is still found for a program whose section table has been
    // stripped.
    if (phoff && phentsize >= 0x30 && phoff <= size && static_cast<std::uint64_t>(phnum) * phentsize <= size - phoff) {
        for (unsigned i = 0; i < phnum; ++i) {
            const std::uint8_t* s = bytes.view(1, phoff + static_cast<std::uint64_t>(i) * phentsize, 0x30, got);
            // Adds the segment's size in the file, not its size in memory, which may be larger.
            end = std::max<std::uint64_t>(end, u64(s + 8) + u64(s + 0x20));
        }
    }
    return end <= size ? end : 0;
}

}  // namespace lzh
