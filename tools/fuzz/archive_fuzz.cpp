// libFuzzer target for the archive reader: the whole file as it would be opened for l, t or x.
//
// The input is taken as an archive file (stub in front allowed). Every header is walked, every
// member name made safe for extraction, and every member whose declared length is at most 4 MiB
// is decoded and checked against its CRC. Any outcome but a clean return is a finding; the
// sink also checks that no member produces more than its declared length. The same is done a
// second time through windows no larger than asked for and reads in pieces, as an archive file
// is read: the listing and every member's outcome must be the same.
//
// Built and run by tools/fuzz/run.sh archive (see platform/unlha32/README.md).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive.h"
#include "ops.h"

namespace {

struct Counter {
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    std::uint64_t sum = 0;
    static void put(void* ctx, const std::uint8_t* data, std::size_t size) {
        auto* self = static_cast<Counter*>(ctx);
        self->written += size;
        if (self->written > self->limit) std::abort();  // more output than the header declares
        std::uint8_t touch = 0;
        for (std::size_t i = 0; i < size; i += 4096) touch ^= data[i];  // ASan checks the range
        if (size) touch ^= data[size - 1];
        self->sum += touch;
    }
};

// The bytes as a file gives them: each window only as large as asked for, nothing in memory.
class Windows final : public lzh::ArchiveBytes {
public:
    Windows(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    const std::uint8_t* view(int slot, std::uint64_t offset, std::size_t want, std::size_t& got) override {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - offset));
        // A copy of exactly `got` bytes: ASan sees any read past the window.
        copy_[slot].reset(new std::uint8_t[got ? got : 1]);
        std::memcpy(copy_[slot].get(), data_ + offset, got);
        return copy_[slot].get();
    }
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        if (offset > size_ || n > size_ - offset) std::abort();  // outside the file
        std::memcpy(out, data_ + offset, n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> copy_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lzh::Listing listing = lzh::parse_archive(data, size);
    Windows windows(data, size);
    const lzh::Listing windowed = lzh::parse_archive(windows);
    if (windowed.entries.size() != listing.entries.size() || windowed.ok != listing.ok ||
        windowed.error != listing.error || windowed.archive_offset != listing.archive_offset)
        std::abort();  // read in pieces, the archive reads otherwise
    for (std::size_t i = 0; i < listing.entries.size(); ++i)
        if (windowed.entries[i].data_offset != listing.entries[i].data_offset ||
            windowed.entries[i].packed_size != listing.entries[i].packed_size ||
            windowed.entries[i].display_path() != listing.entries[i].display_path())
            std::abort();
    for (const lzh::Entry& e : listing.entries) {
        if (e.data_offset > size || e.packed_size > size - e.data_offset) std::abort();  // data outside the file
        const std::string safe = e.safe_path();
        if (!safe.empty() && safe[0] == '/') std::abort();  // an absolute path
        for (std::size_t at = 0; at < safe.size();) {
            std::size_t slash = safe.find('/', at);
            if (slash == std::string::npos) slash = safe.size();
            const std::string part = safe.substr(at, slash - at);
            if (part == ".." || part == "." || (part.empty() && slash < safe.size()))
                std::abort();  // leaves the folder
            at = slash + 1;
        }
        if (e.is_dir() || e.is_symlink() || e.original_size > (4u << 20)) continue;
        Counter c;
        c.limit = e.original_size;
        int code = 0;
        const std::string bad = lzh::check_member(data, e, &Counter::put, &c, &code);
        // Success with a wrong length (a Macintosh member may lose its MacBinary header).
        if (bad.empty() && c.written != e.original_size && e.os_id != 'm') std::abort();
        Counter pieces;
        pieces.limit = e.original_size;
        int pieces_code = 0;
        const std::string pieces_bad = lzh::check_member(windows, e, &Counter::put, &pieces, &pieces_code);
        if (pieces_bad != bad || pieces_code != code || pieces.written != c.written) std::abort();
    }
    (void)lzh::elf_end(data, size);
    return 0;
}
