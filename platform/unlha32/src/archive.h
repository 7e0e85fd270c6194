// The LZH archive container: member headers (levels 0 to 3) read from memory, level-2 headers
// written, and the names inside them turned into UTF-8 paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lzh {

// One member as its header describes it. Offsets are from the start of the archive's bytes given
// to parse_archive().
struct Entry {
    char method[6] = {};  // five characters and a NUL, e.g. "-lh5-"
    int level = 0;
    std::uint8_t os_id = 0;  // 0 for level 0 without an extended area
    std::uint64_t header_offset = 0;
    std::uint64_t header_size = 0;  // bytes from header_offset to the data (extensions included)
    std::uint64_t data_offset = 0;
    std::uint64_t packed_size = 0;  // bytes of data
    bool cut_short = false;         // the file ends inside the data: packed_size is what is left
    std::uint64_t original_size = 0;
    std::uint16_t crc = 0;        // CRC-16 of the original data
    bool has_crc = true;          // false: a level-0 header that ends with its name has none
    bool has_header_crc = false;  // ext 0x00 present and checked
    std::int64_t mtime = 0;       // Unix seconds; 0 = unknown
    std::uint8_t dos_attr = 0x20;
    bool has_mode = false;
    std::uint32_t mode = 0;  // st_mode with type bits
    bool has_ids = false;
    std::uint32_t uid = 0, gid = 0;
    // Names as the header gives them, converted to UTF-8: dir is "" or ends with '/', and may
    // hold "..", empty components or a leading '/'; name has no '/'.
    std::string dir, name;
    // Why the member cannot be tested or extracted though its header reads and the members after
    // it do (a symbolic link whose name gives no target); empty for a sound member.
    std::string damage;
    std::string link_target;  // symbolic links only
    std::string comment;      // raw bytes after a NUL in a level-0/1 name field
    bool is_dir() const;      // a folder entry (-lhd-, or the Amiga folder stored as -lh0-)
    bool is_symlink() const;
    // dir + name made safe for extraction: no leading '/', no ".", no "..", no empty components.
    // Folder entries end with '/'. Empty when nothing is left.
    std::string safe_path() const;
    std::string display_path() const { return dir + name; }
};

// Result of walking an archive's headers.
struct Listing {
    std::uint64_t archive_offset = 0;  // where the first header was found (after a stub)
    std::vector<Entry> entries;
    std::uint64_t end_offset = 0;  // just past the last member (or the end marker)
    bool end_marker = false;       // the archive ends with its 0x00 byte
    bool ok = true;                // false: a header could not be read; `error` says why
    std::string error;
    bool found = true;  // false: no archive at all in the buffer
};

// Thrown by ArchiveBytes when a byte cannot be read: the file changed meanwhile, or a read error.
struct ReadFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An archive's bytes, looked at through windows: held in memory (MemoryBytes), or read from a
// file in bounded pieces (ArchiveFile), so that reading an archive takes the same memory
// whatever its size. Every reading call may throw ReadFailed.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    virtual std::uint64_t size() const = 0;
    // The bytes from `offset` (below size()) on: at least min(want, size() - offset) of them,
    // their number in `got`. Valid until the next call with the same `slot` (0 or 1).
    virtual const std::uint8_t* view(int slot, std::uint64_t offset, std::size_t want, std::size_t& got) = 0;
    // Copies the `n` bytes at `offset` (within size()) into `out`.
    virtual void read(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
    // The whole archive where it is held in memory, else null.
    virtual const std::uint8_t* memory() const { return nullptr; }
    // For a file: true if it is still as it was when opened, with no byte past its size.
    virtual bool unchanged(std::string& error) {
        (void)error;
        return true;
    }
};

class MemoryBytes final : public ArchiveBytes {
public:
    MemoryBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    const std::uint8_t* view(int, std::uint64_t offset, std::size_t, std::size_t& got) override {
        got = static_cast<std::size_t>(size_ - offset);
        return data_ + offset;
    }
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
    const std::uint8_t* memory() const override { return data_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Reads every member header of the archive held in data[0..size). An archive behind an
// executable stub is found by scanning for a header whose checksum or CRC is right. Never
// reads outside the buffer; declared sizes are only compared, never used to allocate.
// `name_charset` (an iconv name, or null) decodes the 8-bit names instead of the rule by OS id.
Listing parse_archive(const std::uint8_t* data, std::size_t size, const char* name_charset = nullptr);

// Parses one header at `offset`; returns false with `error` set when it is not a valid header.
// `end` is set true when the end marker (a 0x00 byte, or the end of the buffer) is found there.
// The names come from the UTF-16 name headers (0x44 file, 0x45 folder) where there are any,
// else from the 8-bit fields, decoded by the OS id (or by `name_charset`).
bool parse_header(const std::uint8_t* data, std::size_t size, std::uint64_t offset, Entry& e, bool& end,
                  std::string& error, const char* name_charset = nullptr);

// The same for an archive read through windows: each header is read through a window of up to
// 4 MiB (a larger header is read as cut short), the stub search and the rest in pieces.
Listing parse_archive(ArchiveBytes& bytes, const char* name_charset = nullptr);

// What the writer needs to produce one level-2 header.
struct NewHeader {
    char method[6] = "-lh0-";
    std::uint64_t packed_size = 0, original_size = 0;
    std::uint32_t mtime = 0;
    std::uint16_t crc = 0;
    std::string dir;   // UTF-8, components separated by '/', ends with '/' or empty
    std::string name;  // UTF-8, empty for folders
    std::uint32_t mode = 0100644;
    std::uint32_t uid = 0, gid = 0;
    bool utf16_names = false;  // also write the names as UTF-16 headers (0x44, 0x45)
};

// Builds a level-2 header (OS id 'U', ext 0x00 header CRC first, 0x01 name, 0x02 folder,
// with utf16_names 0x44 name and 0x45 folder, 0x50 mode, 0x51 ids, 0x42 only for sizes of
// 4 GiB and more). The total size never has a
// low byte of 0x00. Returns an empty vector when the names do not fit a header.
std::vector<std::uint8_t> build_header(const NewHeader& h);

// The marker that our self-extractor stub puts between itself and the archive.
constexpr char kSfxMagic[8] = {'L', 'Z', 'H', 'S', 'F', 'X', '1', '\0'};
constexpr std::size_t kSfxMarkerSize = 16;  // magic, flags (4 bytes LE), reserved (4 bytes)

// For an ELF executable: the offset just past its last section or segment, where our stub's
// marker sits. 0 when the buffer is not a 64-bit ELF file.
std::uint64_t elf_end(const std::uint8_t* data, std::size_t size);
std::uint64_t elf_end(ArchiveBytes& bytes);

}  // namespace lzh
