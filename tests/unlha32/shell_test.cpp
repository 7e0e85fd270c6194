// lzhtool as people use an archiver at a shell: its standard output and standard error through
// one pipe, as `2>&1 | cat` sees them. One table of command lines run one after the other in one
// folder: every line of the output in its order, the exit status, and the members that lhasa
// and bsdtar list in the archive afterwards. Then the progress line, which only a terminal sees.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The members a reader lists: `lhasa l` (the last column of the rows between its rules) or
// `bsdtar tf` (one per line).
std::set<std::string> lhasa_members(const std::string& archive) {
    std::set<std::string> out;
    int rules = 0;
    for (const auto& l : lines_of(run("lhasa l " + q(archive)).output)) {
        if (l.starts_with("----")) ++rules;
        else if (rules == 1) out.insert(l.substr(l.rfind(' ') + 1));
    }
    return out;
}

std::set<std::string> bsdtar_members(const std::string& archive) {
    std::set<std::string> out;
    for (const auto& l : lines_of(run("bsdtar tf " + q(archive)).output)) out.insert(l);
    return out;
}

TEST(Shell, CommandLinesAsAUserTypesThem) {
    TempDir t;
    const std::string d = t.str();
    write_file(d + "/a.txt", "top\n");
    write_file(d + "/sub/a.txt", "inner\n");
    write_file(d + "/f1.txt", "one\n");
    write_file(d + "/f2.txt", "two\n");
    write_file(d + "/docs/n.txt", "n\n");
    write_file(d + "/big.txt", sample_text(200000, 3));
    fs::create_directories(d + "/out");
    const bool peers = have_tool("lhasa") && have_tool("bsdtar");
    const std::string leaf = fs::path(d).filename().string();
    if (!peers) std::cout << "lhasa or bsdtar is not installed: members not listed by them\n";

    struct Case {
        std::string args;
        int status;
        // Every line of the output, in order; each one a shell wildcard (for sizes and times).
        std::vector<std::string> output;
        std::string archive = "";            // checked afterwards ("" = none)
        std::set<std::string> members = {};  // as lhasa and bsdtar list them; empty = no archive
        bool unchanged = false;              // the archive is byte for byte as before the command
    };
    const Case cases[] = {
        // Two files for one name: refused, naming both, and no archive written.
        {.args = "a t4.lzh a.txt sub/a.txt",
         .status = 1,
         .output = {"Error: a.txt and sub/a.txt would both be stored as a.txt (-x1 keeps their folders in the names)",
                    "Nothing packed; t4.lzh not written"},
         .archive = "t4.lzh"},
        // With their folders both are stored.
        {.args = "a -x1 t4.lzh a.txt sub/a.txt",
         .status = 0,
         .output = {"Packed    a.txt (-lh0-, 4 -> 4 bytes)", "Packed    sub/a.txt (-lh0-, 6 -> 6 bytes)",
                    "2 members packed into t4.lzh"},
         .archive = "t4.lzh",
         .members = {"a.txt", "sub/a.txt"}},
        // The same file named twice is one member.
        {.args = "a t3.lzh f1.txt ./f1.txt f2.txt",
         .status = 0,
         .output = {"Packed    f1.txt (-lh0-, 4 -> 4 bytes)", "Packed    f2.txt (-lh0-, 4 -> 4 bytes)",
                    "2 members packed into t3.lzh"},
         .archive = "t3.lzh",
         .members = {"f1.txt", "f2.txt"}},
        // Into an existing archive: refused as well, and the archive stays as it was.
        {.args = "a t3.lzh a.txt sub/a.txt",
         .status = 1,
         .output = {"Error: a.txt and sub/a.txt would both be stored as a.txt (-x1 keeps their folders in the names)",
                    "Nothing packed; t3.lzh left as it was"},
         .archive = "t3.lzh",
         .members = {"f1.txt", "f2.txt"},
         .unchanged = true},
        // A member stored by an earlier command is replaced: that is updating.
        {.args = "a t3.lzh f2.txt",
         .status = 0,
         .output = {"Packed    f2.txt (-lh0-, 4 -> 4 bytes)", "1 members packed into t3.lzh (1 kept from the archive)"},
         .archive = "t3.lzh",
         .members = {"f1.txt", "f2.txt"}},
        // An existing folder as the last argument is the destination, with or without its '/'.
        {.args = "x t3.lzh out",
         .status = 0,
         .output = {"Extracted f1.txt", "Extracted f2.txt", "2 of 2 members extracted to out/"}},
        {.args = "x t3.lzh out/",
         .status = 0,
         .output =
             {"Skipped   f1.txt (the existing file is not older)", "Skipped   f2.txt (the existing file is not older)",
              "0 of 2 members extracted to out/: all 2 skipped, the existing files are not older (-c1 replaces them)"}},
        {.args = "x -c1 t3.lzh f2.txt out",
         .status = 0,
         .output = {"Extracted f2.txt", "1 of 1 members extracted to out/"}},
        // A name that is neither a folder nor a member is still an error.
        {.args = "x t3.lzh nothere",
         .status = 10,
         .output = {"0 of 0 members extracted to ./", "Error: no member matches nothere"}},
        // A last argument that names a member is the member, even when a folder of that name exists.
        {.args = "a -r2 -x1 d.lzh docs",
         .status = 0,
         .output = {"Folder    docs/", "Packed    docs/n.txt (-lh0-, 2 -> 2 bytes)", "2 members packed into d.lzh"},
         .archive = "d.lzh",
         .members = {"docs/", "docs/n.txt"}},
        {.args = "x -c1 d.lzh docs",
         .status = 0,
         .output = {"Extracted docs/", "Extracted docs/n.txt", "2 of 2 members extracted to ./"}},
        // A folder named is packed with everything under it and its path, also as "docs/" alone;
        // the files named beside it keep their names only.
        {.args = "a w.lzh docs",
         .status = 0,
         .output = {"Folder    docs/", "Packed    docs/n.txt (-lh0-, 2 -> 2 bytes)", "2 members packed into w.lzh"},
         .archive = "w.lzh",
         .members = {"docs/", "docs/n.txt"}},
        {.args = "a ws.lzh docs/",
         .status = 0,
         .output = {"Folder    docs/", "Packed    docs/n.txt (-lh0-, 2 -> 2 bytes)", "2 members packed into ws.lzh"},
         .archive = "ws.lzh",
         .members = {"docs/", "docs/n.txt"}},
        {.args = "a wm.lzh sub/a.txt docs",
         .status = 0,
         .output = {"Packed    a.txt (-lh0-, 6 -> 6 bytes)", "Folder    docs/",
                    "Packed    docs/n.txt (-lh0-, 2 -> 2 bytes)", "3 members packed into wm.lzh"},
         .archive = "wm.lzh",
         .members = {"a.txt", "docs/", "docs/n.txt"}},
        // A leading ".." of a folder named is left out of the names.
        {.args = "a wu.lzh ../" + leaf + "/docs",
         .status = 0,
         .output = {"Folder    " + leaf + "/docs/", "Packed    " + leaf + "/docs/n.txt (-lh0-, 2 -> 2 bytes)",
                    "2 members packed into wu.lzh"},
         .archive = "wu.lzh",
         .members = {leaf + "/docs/", leaf + "/docs/n.txt"}},
        // -r0 packs the names only: the folder itself; -x0 packs the files below it by their names.
        {.args = "a -r0 w0.lzh docs",
         .status = 0,
         .output = {"Folder    docs/", "1 members packed into w0.lzh"},
         .archive = "w0.lzh",
         .members = {"docs/"}},
        {.args = "a -x0 wx.lzh docs",
         .status = 0,
         .output = {"Packed    n.txt (-lh0-, 2 -> 2 bytes)", "1 members packed into wx.lzh"},
         .archive = "wx.lzh",
         .members = {"n.txt"}},
        // An existing folder right after the archive is the destination, before the member names.
        {.args = "e w.lzh out docs/n.txt",
         .status = 0,
         .output = {"Extracted docs/n.txt", "1 of 1 members extracted to out/"}},
        {.args = "x wm.lzh out docs/n.txt a.txt",
         .status = 0,
         .output = {"Extracted a.txt", "Extracted docs/n.txt", "2 of 2 members extracted to out/"}},
        // A cut archive: the lines in the order they happen, one Error line for the one fault.
        {.args = "a c.lzh f1.txt big.txt",
         .status = 0,
         .output = {"Packed    f1.txt (-lh0-, 4 -> 4 bytes)", "Packed    big.txt (-lh5-, 200000 -> * bytes)",
                    "2 members packed into c.lzh"},
         .archive = "c.lzh",
         .members = {"f1.txt", "big.txt"}},
        {.args = "x cut.lzh out2/",
         .status = 4,
         .output = {"Extracted f1.txt", "Error     big.txt: archive cut short in the data (* bytes left)",
                    "1 of 2 members extracted to out2/ (1 failed)"}},
        {.args = "x cut.lzh out2",
         .status = 4,
         .output = {"Skipped   f1.txt (the existing file is not older)",
                    "Error     big.txt: archive cut short in the data (* bytes left)",
                    "0 of 2 members extracted to out2/ (1 skipped, 1 failed)"}},
        {.args = "t cut.lzh",
         .status = 4,
         .output = {"OK        f1.txt", "Error     big.txt: archive cut short in the data (* bytes left)",
                    "1 of 2 members OK in cut.lzh"}},
        {.args = "l cut.lzh",
         .status = 4,
         .output = {"Method    Original     Packed Ratio  Modified             CRC  Lv OS Name", "-lh0-  * f1.txt",
                    "-lh5-  * big.txt", "Error: archive cut short in the data of big.txt",
                    "2 members, 200004 bytes, packed * bytes"}},
        {.args = "p cut.lzh f1.txt big.txt",
         .status = 4,
         .output = {"one", "Error     big.txt: archive cut short in the data (* bytes left)",
                    "1 members printed (1 failed)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.args == "x cut.lzh out2/") {
            const std::string whole = read_file(d + "/c.lzh");
            write_file(d + "/cut.lzh", whole.substr(0, whole.size() - 200));
        }
        const std::string before = c.unchanged ? read_file(d + "/" + c.archive) : "";
        // Both streams into one pipe; the tool's exit status is kept in a file.
        const RunResult r = run("cd " + q(d) + " && { " + q(LZHTOOL_PATH) + " " + c.args + " 2>&1; echo $? >" +
                                q(d + "/status") + "; } | cat");
        EXPECT_EQ(read_file(d + "/status"), std::to_string(c.status) + "\n") << r.output;
        const std::vector<std::string> got = lines_of(r.output);
        EXPECT_EQ(got.size(), c.output.size()) << r.output;
        for (std::size_t i = 0; i < std::min(got.size(), c.output.size()); ++i)
            EXPECT_EQ(fnmatch(c.output[i].c_str(), got[i].c_str(), 0), 0)
                << "line " << i << ": " << got[i] << "\nwanted: " << c.output[i] << "\n"
                << r.output;
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << "a progress line on a pipe";
        if (c.archive.empty()) continue;
        const std::string archive = d + "/" + c.archive;
        if (c.unchanged) EXPECT_EQ(read_file(archive), before);
        if (c.members.empty()) {
            EXPECT_FALSE(fs::exists(archive));
        } else if (peers) {
            EXPECT_EQ(lhasa_members(archive), c.members);
            EXPECT_EQ(bsdtar_members(archive), c.members);
        }
    }
    EXPECT_EQ(read_file(d + "/out/f2.txt"), "two\n");
    EXPECT_EQ(read_file(d + "/out/n.txt"), "n\n");
    EXPECT_EQ(read_file(d + "/out/docs/n.txt"), "n\n");
    EXPECT_EQ(read_file(d + "/out/a.txt"), "inner\n");
    EXPECT_FALSE(fs::exists(d + "/n.txt")) << "e wrote into the current folder";
    EXPECT_EQ(read_file(d + "/f1.txt"), "one\n");
}

// What a terminal (or a pipe) shows while lzhtool works on a file for more than a second: the
// tool is stopped for 1.5 s right after the report line of the small file before the large
// one. `busy` says whether the large file was still being worked on when it stopped (so that
// the work surely took over a second): fewer bytes than its size read (`a`) or written (`x`).
struct Watched {
    std::string output;
    int status = -1;
    bool busy = false;
};

Watched watch(const std::string& dir, const std::vector<std::string>& args, const std::string& stop_after,
              bool terminal, std::uint64_t big) {
    Watched w;
    int fd = -1, pipefd[2] = {-1, -1};
    pid_t pid;
    if (terminal) {
        winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 24;
        pid = forkpty(&fd, nullptr, nullptr, &ws);
    } else {
        if (pipe(pipefd) != 0) return w;
        pid = fork();
        fd = pipefd[0];
    }
    if (pid == 0) {
        if (!terminal) {
            dup2(pipefd[1], 1);
            dup2(pipefd[1], 2);
            close(pipefd[0]);
            close(pipefd[1]);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>("lzhtool")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LZHTOOL_PATH, argv.data());
        _exit(127);
    }
    if (!terminal) close(pipefd[1]);
    bool stopped = false;
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // the end, or EIO once the terminal's other side is closed
        w.output.append(buf, static_cast<std::size_t>(n));
        if (!stopped && w.output.find(stop_after) != std::string::npos) {
            stopped = true;
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::uint64_t rchar = 0, wchar = 0;
            std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
            for (std::string key; io >> key;) {
                if (key == "rchar:") io >> rchar;
                else if (key == "wchar:") io >> wchar;
            }
            w.busy = (args[0] == "a" ? rchar : wchar) < big;
            std::this_thread::sleep_for(std::chrono::milliseconds(1450));
            kill(pid, SIGCONT);
        }
    }
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    w.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    EXPECT_TRUE(stopped) << w.output;
    return w;
}

TEST(Shell, ProgressLineOnlyOnATerminal) {
    TempDir t;
    const std::string d = t.str();
    const std::uint64_t big = std::uint64_t{16} << 20;
    write_file(d + "/small.txt", "small\n");
    write_file(d + "/big.txt", sample_text(big, 5));
    const std::string packed = "Packed    small.txt", extracted = "Extracted small.txt";
    auto note_idle = [](const Watched& w) {
        if (!w.busy) std::cout << "the large file was done before the tool stopped: no progress line expected\n";
        return w.busy;
    };

    // On a terminal: a progress line for the large file, removed before its report line.
    Watched a = watch(d, {"a", "t.lzh", "small.txt", "big.txt"}, packed, true, big);
    EXPECT_EQ(a.status, 0) << a.output;
    if (note_idle(a)) {
        const std::size_t at = a.output.find("\rPacking big.txt ");
        ASSERT_NE(at, std::string::npos) << a.output;
        EXPECT_NE(a.output.find("%", at), std::string::npos) << a.output;
        const std::size_t report = a.output.find("Packed    big.txt");
        ASSERT_NE(report, std::string::npos) << a.output;
        EXPECT_GT(report, at);
        EXPECT_EQ(a.output[report - 1], '\r') << "the report line starts on a cleared line: " << a.output;
        EXPECT_EQ(a.output.find("Packing", report), std::string::npos) << a.output;
    }
    Watched x = watch(d, {"x", "-c1", "t.lzh", "out/"}, extracted, true, big);
    EXPECT_EQ(x.status, 0) << x.output;
    if (note_idle(x)) EXPECT_NE(x.output.find("\rExtracting big.txt "), std::string::npos) << x.output;
    EXPECT_EQ(read_file(d + "/out/big.txt"), read_file(d + "/big.txt"));

    // -q on a terminal, and a pipe: the same work, no progress line.
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal, -q" : "pipe");
        std::vector<std::string> args = {"x", "-c1", "t.lzh", "out/"};
        if (terminal) args.insert(args.begin() + 1, "-q");
        Watched w = watch(d, args, extracted, terminal, big);
        note_idle(w);
        EXPECT_EQ(w.status, 0) << w.output;
        EXPECT_NE(w.output.find("Extracted big.txt"), std::string::npos) << w.output;
        EXPECT_EQ(w.output.find("Extracting"), std::string::npos) << w.output;
        if (!terminal) EXPECT_EQ(w.output.find('\r'), std::string::npos) << w.output;
    }
}

}  // namespace
