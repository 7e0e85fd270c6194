// lzhtool: the archiver's commands from a shell, e.g. "lzhtool a -r2 -x1 out.lzh dir/ '*'".
// The exit status is the command's error number, 0 on success. The listing and the report go
// to standard output, the report's error lines to standard error; the report of p, whose
// standard output is the members' data, goes wholly to standard error.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "ops.h"

namespace {

// The commands, switches and error numbers in brief, written from the library's README.
const char kHelp[] =
#include "lzhtool_help.inc"
    ;

void put(std::string_view s, std::FILE* to) { std::fwrite(s.data(), 1, s.size(), to); }

// Whether everything written to standard output got there: a write that failed while the
// buffer was passed on leaves the error flag set even when the last flush succeeds.
bool stdout_written() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const bool help = argc >= 2 && std::strcmp(argv[1], "--help") == 0;
    const bool version = argc >= 2 && std::strcmp(argv[1], "--version") == 0;
    if (help || version) {
        std::fputs(help ? kHelp : "lzhtool " LZHTOOL_VERSION "\n", stdout);
        return stdout_written() ? lzh::kOk : lzh::kErrWrite;
    }
    if (argc < 2) {
        std::fputs("usage: lzhtool l|t|e|x|a|s|p [switches] archive [arguments]\n"
                   "Try 'lzhtool --help' for the commands and switches.\n", stderr);
        return lzh::kErrCommand;
    }
    std::vector<std::string> args;
    bool print = false, command_seen = false;
    for (int i = 1; i < argc; ++i) {
        args.push_back(lzh::ansi_to_utf8(argv[i]));
        if (!command_seen && !args.back().empty() && args.back()[0] != '-') {
            command_seen = true;
            print = args.back() == "p" || args.back() == "P";
        }
    }
    lzh::Report report;
    int status = lzh::run_arguments(args, report);
    const std::string text = lzh::utf8_to_ansi(report.text);
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + pos, end - pos);
        put(line, print || line.starts_with("Error") ? stderr : stdout);
        pos = end;
    }
    // A listing that could not be written is a failure, not a success.
    if (!stdout_written() && status == lzh::kOk) {
        std::fputs("Error: standard output cannot be written\n", stderr);
        status = lzh::kErrWrite;
    }
    return status;
}
