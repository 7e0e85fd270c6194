// lzhtool: the archiver's commands from a shell, e.g. "lzhtool a out.lzh dir" (dir and
// everything under it) or "lzhtool x out.lzh dest". Its own defaults and rules for the arguments
// are lzh::ShellRules.
// The exit status is the command's error number, 0 on success. The listing and the report go
// to standard output, the report's error lines to standard error; the report of p, whose
// standard output is the members' data, goes wholly to standard error. Each line is written as
// it happens, so that both streams sent into one pipe keep their order. On a terminal, a file
// that takes longer than a second to pack, extract or test shows how far it has got on
// standard error (not with -q).
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "ops.h"

namespace {

// Each command with its arguments, every switch and the error numbers, written from the
// library's README.
const char kHelp[] =
#include "lzhtool_help.inc"
    ;

using Clock = std::chrono::steady_clock;

void put(std::string_view s, std::FILE* to) { std::fwrite(s.data(), 1, s.size(), to); }

// Whether everything written to standard output got there: a write that failed while the
// buffer was passed on leaves the error flag set even when the last flush succeeds.
bool stdout_written() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

// Writes the report's lines as they come and, on a terminal, the progress line of a file
// whose work has taken more than a second since the last report line.
class Output final : public lzh::ReportListener {
public:
    Output(bool report_to_stderr, const char* verb, bool show_progress)
        : to_stderr_(report_to_stderr), verb_(verb), progress_(show_progress && verb) {}
    ~Output() override { clear(); }

    void line(const std::string& l) override {
        // The next file's work counts from here: once the line is out, it has begun.
        since_ = Clock::now();
        clear();
        std::FILE* to = to_stderr_ || l.starts_with("Error") ? stderr : stdout;
        put(lzh::utf8_to_ansi(l), to);
        put("\n", to);
        std::fflush(to);
    }

    void progress(const std::string& name, std::uint64_t done, std::uint64_t total) override {
        if (!progress_ || total == 0) return;
        const Clock::time_point now = Clock::now();
        if (now - since_ < std::chrono::seconds(1)) return;
        if (drawn_ && now - drawn_at_ < std::chrono::milliseconds(200)) return;
        const unsigned percent = static_cast<unsigned>(done >= total ? 100 : done * 100 / total);
        const std::string head = std::string(verb_) + " ", tail = " " + std::to_string(percent) + "%";
        std::string shown = lzh::utf8_to_ansi(lzh::printable(name));
        // One terminal line, never wrapped: a name too long for it is cut between characters.
        const std::size_t room = width() - 1 - head.size() - tail.size();
        if (shown.size() > room) {
            shown.resize(lzh::whole_characters(shown, room > 3 ? room - 3 : 0, lzh::ansi_codeset()));
            shown += "...";
        }
        std::string text = "\r" + head + shown + tail;
        if (text.size() < drawn_size_) text.append(drawn_size_ - text.size(), ' ');
        put(text, stderr);
        std::fflush(stderr);
        drawn_ = true;
        drawn_size_ = text.size();
        drawn_at_ = now;
    }

private:
    // Removes the progress line, so that the next line starts at the left on a clean line.
    void clear() {
        if (!drawn_) return;
        put("\r" + std::string(drawn_size_ - 1, ' ') + "\r", stderr);
        std::fflush(stderr);
        drawn_ = false;
        drawn_size_ = 0;
    }
    static std::size_t width() {
        winsize ws{};
        const std::size_t w = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        return w < 40 ? 40 : w;
    }

    bool to_stderr_;
    const char* verb_;
    bool progress_;
    bool drawn_ = false;
    std::size_t drawn_size_ = 0;
    Clock::time_point since_ = Clock::now(), drawn_at_{};
};

const char* progress_verb(char command) {
    switch (command) {
        case 'a': return "Packing";
        case 'e':
        case 'x': return "Extracting";
        case 't': return "Testing";
        default: return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    bool help = false, quiet = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const bool switches_done = std::find(args.begin(), args.end(), "--") != args.end();
        if (!switches_done && (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help"))) help = true;
        else if (!switches_done && (!std::strcmp(argv[i], "-q") || !std::strcmp(argv[i], "-Q"))) quiet = true;
        else args.push_back(lzh::ansi_to_utf8(argv[i]));
    }
    const bool version = argc >= 2 && std::strcmp(argv[1], "--version") == 0;
    if (help || version) {
        std::fputs(help ? kHelp : "lzhtool " LZHTOOL_VERSION "\n", stdout);
        return stdout_written() ? lzh::kOk : lzh::kErrWrite;
    }
    if (args.empty()) {
        std::fputs(
            "usage: lzhtool a|e|x|t|l|p|s [switches] archive [arguments]\n"
            "Try 'lzhtool -h' for each command's arguments and the switches.\n",
            stderr);
        return lzh::kErrCommand;
    }
    char command = 0;
    for (const std::string& a : args) {
        if (!a.empty() && a[0] != '-') {
            command = a.size() == 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(a[0]))) : 0;
            break;
        }
    }
    Output out(command == 'p', progress_verb(command), !quiet && isatty(STDERR_FILENO));
    lzh::Report report;
    report.listener = &out;
    lzh::ShellRules rules;
    rules.folder_destination = true;
    rules.whole_folders = true;
    int status = lzh::run_arguments(args, report, rules);
    // A listing that could not be written is a failure, not a success.
    if (!stdout_written() && status == lzh::kOk) {
        out.line("Error: standard output cannot be written");
        status = lzh::kErrWrite;
    }
    return status;
}
