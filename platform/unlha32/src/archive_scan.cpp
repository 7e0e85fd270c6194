// Finding the archive in a file (at its first byte, behind our self-extractor's marker, or
// behind some other stub) and walking its chain of headers.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "archive.h"
#include "header_format.h"

namespace lzh {
namespace {

// Whether the five bytes at `m` read as a compression method ("-lh5-", "-lz4-", "-pm2-", ...).
bool method_like(const std::uint8_t* m) {
    if (m[0] != '-' || m[4] != '-') return false;
    if (m[1] == 'l' && m[2] == 'h') return true;
    if (m[1] == 'l' && m[2] == 'z') return m[3] == '4' || m[3] == '5' || m[3] == 's';
    if (m[1] == 'p' && m[2] == 'm') return m[3] != 's';
    return false;
}

}  // namespace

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
    if (off >= size) return parse_header(nullptr, 0, 0, e, end, error, name_charset);
    std::size_t got = 0;
    const std::uint8_t* p = bytes.view(1, off, kHeaderWindow, got);
    bool ok = parse_header(p, got, 0, e, end, error, name_charset);
    if (!ok && got < size - off && got < kMaxHeaderWindow) {
        error.clear();
        p = bytes.view(1, off, kMaxHeaderWindow, got);
        ok = parse_header(p, got, 0, e, end, error, name_charset);
    }
    if (ok && !end) {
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
    if (elf != 0 && elf + kSfxMarkerSize <= size && std::memcmp(bytes.view(0, elf, 8, got), kSfxMagic, 8) == 0) {
        start = elf + kSfxMarkerSize;
        located = true;
    } else if (size >= 7 && method_like(bytes.view(0, 0, 8, got) + hdr::kMethodAt)) {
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
                if (x.data_offset > size || x.packed_size > size - x.data_offset) {
                    result = 0;
                    break;
                }
                off = x.data_offset + x.packed_size;
            }
            if (result < 0) {
                result = 2;
                for (std::size_t n = 0; off < size && result == 2; off += n) {
                    const std::uint8_t* p = bytes.view(1, off, kHeaderWindow, n);
                    for (std::size_t k = 0; k < n; ++k)
                        if (p[k] != 0) {
                            result = 1;
                            break;
                        }
                }
            }
            for (std::uint64_t w : walked) outcome.emplace(w, result);
            return result;
        };
        bool have_first = false, have_clean = false;
        std::uint64_t first = 0, clean = 0;
        // The scan goes through the file in windows (slot 0); the chains read their headers
        // through the other slot.
        for (std::uint64_t i = 0; i + hdr::kShortMinSize <= size; ++i) {
            const std::uint8_t* w = bytes.view(0, i, 64, got);
            const void* hit = std::memchr(w + 2, '-', got - 2);
            if (!hit) {
                i += got - 3;  // the next position whose third byte is past this window
                continue;
            }
            i += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - w) - 2;
            if (i + hdr::kShortMinSize > size) break;
            if (!method_like(bytes.view(0, i, hdr::kShortMinSize, got) + hdr::kMethodAt)) continue;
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
            L.ok = false;
            L.error = "damaged header at byte " + std::to_string(off) + ": " + err;
            break;
        }
        if (end) {
            L.end_marker = off < size;
            L.end_offset = off < size ? off + 1 : off;
            break;
        }
        if (e.data_offset > size || e.packed_size > size - e.data_offset) {
            // Listed, but only the bytes present are ever read.
            e.cut_short = true;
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

}  // namespace lzh
