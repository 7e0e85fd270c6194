// libFuzzer target for the archive reader: the whole file as it would be opened for l, t or x.
//
// The input is taken as an archive file (stub in front allowed). Every header is walked, every
// member name made safe for extraction, and every member whose declared length is at most 4 MiB
// is decoded and checked against its CRC. Any outcome but a clean return is a finding; the
// sink also checks that no member produces more than its declared length.
//
// Built and run by tools/fuzz/run.sh archive (see platform/unlha32/README.md).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lzh::Listing listing = lzh::parse_archive(data, size);
    for (const lzh::Entry& e : listing.entries) {
        if (e.data_offset > size || e.packed_size > size - e.data_offset) std::abort();  // data outside the file
        const std::string safe = e.safe_path();
        if (!safe.empty() && safe[0] == '/') std::abort();  // an absolute path
        for (std::size_t at = 0; at < safe.size();) {
            std::size_t slash = safe.find('/', at);
            if (slash == std::string::npos) slash = safe.size();
            const std::string part = safe.substr(at, slash - at);
            if (part == ".." || part == "." || (part.empty() && slash < safe.size())) std::abort();  // leaves the folder
            at = slash + 1;
        }
        if (e.is_dir() || e.is_symlink() || e.original_size > (4u << 20)) continue;
        Counter c;
        c.limit = e.original_size;
        int code = 0;
        const std::string bad = lzh::check_member(data, e, &Counter::put, &c, &code);
        // Success with a wrong length (a Macintosh member may lose its MacBinary header).
        if (bad.empty() && c.written != e.original_size && e.os_id != 'm') std::abort();
    }
    (void)lzh::elf_end(data, size);
    return 0;
}
