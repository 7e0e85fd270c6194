// What the archiver's commands share: the parsed command line and the helpers for files and
// names (defined in files.cpp). The command line is read in cmdline.cpp, packing is in
// pack.cpp, the commands that read an archive (e, x, t, l, p) in read_commands.cpp and the
// self-extracting program (s) in sfx.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "ops.h"

namespace lzh {

struct Options {
    char command = 0;
    int attributes = 0;      // -a
    int recurse = 0;         // -r
    int keep_dirs = -1;      // -x (-1: the command's default)
    int follow_links = 0;    // -l
    int full_paths = 0;      // -jp
    bool overwrite = false;  // -c
    Method method = Method::lh5;
    bool store = false;                         // -z / -lh0
    int sfx_kind = 4;                           // -gw
    bool sfx_quiet = true, sfx_autorun = true;  // -gx
    std::string sfx_name;                       // -gr
    std::string name_charset;                   // -jc: the encoding of 8-bit member names ("" = by OS id)
    bool utf16_names = false;                   // -ju: also write names as UTF-16 headers
    bool folder_destination = false;            // the tool's rule for e and x (see ShellRules)
    bool whole_folders = false;                 // the tool's rule for a (see ShellRules)
    const char* charset() const { return name_charset.empty() ? nullptr : name_charset.c_str(); }
    std::vector<std::string> args;
};

int cmd_pack(const Options& o, Report& r);
int cmd_extract(const Options& o, Report& r);
int cmd_test(const Options& o, Report& r);
int cmd_list(const Options& o, Report& r);
int cmd_print(const Options& o, Report& r);
int cmd_sfx(const Options& o, Report& r);

// The last component of a path (trailing '/' ignored), and everything before it with its '/'.
std::string name_part(const std::string& p);
std::string folder_part(const std::string& p);

bool write_all(int fd, const std::uint8_t* p, std::size_t n);

// Reads the archive at `path` whole and finds its members; reports error 2 or 3 and returns false when
// there is no archive to read.
bool open_archive(const std::string& path, FileImage& m, Listing& L, Report& r, const char* name_charset = nullptr);
// The same with the archive read in bounded pieces as the command goes on.
bool open_archive(const std::string& path, ArchiveFile& m, Listing& L, Report& r, const char* name_charset = nullptr);

// Creates a new file `folder` + "." + `stem` + ".XXXXXX" (random letters) with O_EXCL, giving
// the kernel `mode` so that the process umask applies. Returns the descriptor (and the name in
// `path`), or -1 with errno set.
int create_temp(const std::string& folder, const std::string& stem, mode_t mode, std::string& path);

}  // namespace lzh
