// The archiver's commands on top of the container and the codecs: the command line, packing,
// safe extraction, testing, listing, printing and self-extracting programs. The file readers,
// printable and Selection are defined in files.cpp.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive.h"

namespace lzh {

// Error numbers returned by the commands (see README.md).
enum Error : int {
    kOk = 0,
    kErrCommand = 1,     // unknown command or switch, missing argument
    kErrOpen = 2,        // the archive cannot be opened
    kErrNotArchive = 3,  // no LZH archive in the file
    kErrDamaged = 4,     // a header is damaged or the archive is cut short
    kErrData = 5,        // member data damaged: CRC or length wrong, or undecodable
    kErrMethod = 6,      // a compression method that cannot be read
    kErrWrite = 7,       // a file or folder cannot be written
    kErrRead = 8,        // a file to pack cannot be read
    kErrUnsafe = 9,      // a member name was made safe, or a member was skipped for safety
    kErrNothing = 10,    // nothing to pack, or no member matches
    kErrStub = 11,       // the self-extractor stub is missing or unusable
    kErrRun = 12,        // the auto-run command could not be started
    kErrInternal = 13,   // out of memory or another unexpected failure
};

// A file read from start to end in pieces, guarded as FileImage is: only a regular file is
// opened (a FIFO or device is refused without being waited on), and a file that ends early
// while it is read, or whose size, inode, modification or change time differ at the end, is
// reported as "file changed while it was read". Nothing is mapped, so nothing another program
// does to the file can bring the process down.
class FileReader {
public:
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();
    bool open(const std::string& path, std::string& error);
    std::uint64_t size() const { return size_; }
    // Reads the next `n` bytes (within the size found at open) into `out`.
    bool read(std::uint8_t* out, std::size_t n, std::string& error);
    // Starts reading again from the first byte.
    bool rewind(std::string& error);
    // Once every byte was read: true if the file still ends there and is as it was when opened.
    bool unchanged(std::string& error);

private:
    int fd_ = -1;
    std::uint64_t size_ = 0, pos_ = 0;
    struct stat before_ {};
};

// An archive read from its file in bounded pieces, guarded as FileReader is: only a regular file
// is opened, every read must bring all the bytes asked for within the size found at open, and
// unchanged() tells whether the file still has that size, inode, modification and change time
// and no byte past its end. A read that falls short, or a read error, throws ReadFailed. Two
// windows of at most a few MiB (usually 64 KiB) are kept, so memory stays the same whatever
// the archive's size. Nothing is mapped.
class ArchiveFile final : public ArchiveBytes {
public:
    ArchiveFile() = default;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile() override;
    bool open(const std::string& path, std::string& error);
    std::uint64_t size() const override { return size_; }
    const std::uint8_t* view(int slot, std::uint64_t offset, std::size_t want, std::size_t& got) override;
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;
    bool unchanged(std::string& error) override;

private:
    struct Window {
        std::vector<std::uint8_t> bytes;
        std::uint64_t offset = 0;
    };
    int fd_ = -1;
    std::uint64_t size_ = 0;
    struct stat before_ {};
    Window windows_[2];
};

// A private copy of a whole file, read once. Reading (rather than mapping) means a file that
// another program shrinks or rewrites meanwhile cannot bring the process down: a size or
// change time that differs after the read makes open() fail with "file changed while it was
// read". Only regular files (or links to one) are opened; a FIFO or device is refused without
// being waited on.
class FileImage {
public:
    FileImage() = default;
    FileImage(const FileImage&) = delete;
    FileImage& operator=(const FileImage&) = delete;
    ~FileImage();
    bool open(const std::string& path, std::string& error);
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A report line shows control characters (below 0x20, 0x7F, and U+0080..U+009F) each as one
// '?', so that a member name cannot forge lines or send escape sequences to a terminal.
std::string printable(const std::string& s);

// Receives a report's lines as they happen, and how far the work on one file has got.
struct ReportListener {
    virtual ~ReportListener() = default;
    virtual void line(const std::string& printable_line) = 0;
    // `done` of `total` bytes of the file `name` (as the report shows it) read or written.
    virtual void progress(const std::string& name, std::uint64_t done, std::uint64_t total) = 0;
};

// Collects report lines; keeps the worst error number seen. With a listener, each line goes to
// it at once instead of into `text`.
struct Report {
    std::string text;
    int status = kOk;
    ReportListener* listener = nullptr;
    void line(const std::string& s) {
        if (listener) {
            listener->line(printable(s));
            return;
        }
        text += printable(s);
        text += '\n';
    }
    void fail(int code, const std::string& s) {
        line(s);
        if (status == kOk || status == kErrUnsafe) status = code;
    }
    void progress(const std::string& name, std::uint64_t done, std::uint64_t total) {
        if (listener) listener->progress(name, done, total);
    }
};

// Thrown by an output callback of check_member() when it cannot write: decoding stops there.
struct OutputFailed : std::runtime_error {
    int error_number;
    explicit OutputFailed(int err) : std::runtime_error("cannot write"), error_number(err) {}
};

// Which members a command takes: all when there are no patterns, else those whose stored path
// (made safe) equals a pattern, lies below one, or matches one as a shell wildcard. Remembers
// which patterns matched something.
class Selection {
public:
    explicit Selection(std::vector<std::string> patterns);
    bool take(const Entry& e);
    // One error 10 for each pattern that matched no member.
    void report_unmatched(Report& r) const;
    bool empty() const { return patterns_.empty(); }

private:
    std::vector<std::string> patterns_;
    std::vector<bool> hit_;
};

// Runs one command line (UTF-8, as the library's callers write it) and appends its report.
// Returns the error number.
int run_command_line(const std::string& command_line, Report& report);

// What the command-line tool reads differently from the library's own command line.
struct ShellRules {
    // e and x: the first argument after the archive, or the last one, that names an existing
    // folder and no member is the destination folder, with or without a trailing '/'.
    bool folder_destination = false;
    // a: -r2 unless an -r switch is given; without an -x switch, a folder named (or a base folder
    // named with nothing after it) is stored with its path and the folders below it, as -x1
    // stores them, while the files named are stored by their names; a leading ".." of a folder
    // named is left out of the stored names.
    bool whole_folders = false;
};

// The same with the arguments already split (the command-line tool's argv).
int run_arguments(const std::vector<std::string>& args, Report& report, const ShellRules& rules = {});

struct ExtractOptions {
    bool keep_dirs = true;   // -x1
    bool overwrite = false;  // -c1: replace existing files without comparing times
    bool keep_mode = true;   // -a1
    bool quiet = false;
    bool skip_control = false;          // leave out the "$" control entry (self-extractor)
    std::vector<std::string> patterns;  // members to take; empty = all
};

// The longest member path (below the destination) and name part that extraction writes; longer
// ones are skipped with error 9, as the file system could not hold them.
constexpr std::size_t kMaxPath = 4095, kMaxName = 255;

// Extracts the members of an archive into `dest` (which must exist). Never writes outside
// `dest`; a member whose data is wrong never replaces an existing file, nor does one read from
// an archive file that changed meanwhile: extraction stops there (error 2).
void extract_members(ArchiveBytes& bytes, const Listing& listing, const std::string& dest, const ExtractOptions& opt,
                     Report& report);

// Decodes one member's data into memory-bounded pieces given to `write`; checks length and CRC,
// and that the archive file is still as it was once the data is read. Returns an empty string
// on success, else the reason; `code` is then kErrOpen when the archive's bytes could not be
// read or changed. `write` may throw OutputFailed to stop.
std::string check_member(ArchiveBytes& bytes, const Entry& e, void (*write)(void*, const std::uint8_t*, std::size_t),
                         void* ctx, int* code = nullptr);
// The same for an archive held whole in memory (`data`).
std::string check_member(const std::uint8_t* data, const Entry& e,
                         void (*write)(void*, const std::uint8_t*, std::size_t), void* ctx, int* code = nullptr);

// Folder of the file that holds this code (the shared object, or the program), with '/'.
std::string own_folder();

// Entry point of the self-extractor stub: extracts the archive appended to `self` into the
// current folder, then runs the "$" auto-run command. Returns the exit status.
int run_self_extractor(const std::string& self);

}  // namespace lzh
