// The library under conditions a host program meets: files that change while they are read,
// threads sharing the process umask, crafted archives that would cost quadratic time or huge
// memory, names with control characters, write errors, wildcards, and files that are not files.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "archive.h"
#include "charset.h"
#include "codec.h"
#include "lzh_test_util.h"
#include "ops.h"

namespace {

using namespace lzhtest;

UnlhaProc unlha_fn() {
    static UnlhaProc fn = [] {
        void* h = dlopen(UNLHA32_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
        return h ? reinterpret_cast<UnlhaProc>(dlsym(h, "Unlha")) : nullptr;
    }();
    return fn;
}

// A call without an owner window, into a buffer large enough for the longest report here.
Call unlha(const std::string& command) { return call_unlha(unlha_fn(), nullptr, command, 1 << 16); }

std::string cq(const std::string& s) { return "\"" + s + "\""; }

struct Member {
    std::string dir, name, data;
    std::uint32_t mode = 0100644;
};

std::string member(const Member& m) {
    lzh::NewHeader h;
    if (m.name.empty()) std::memcpy(h.method, "-lhd-", 6);  // a folder
    h.packed_size = h.original_size = m.data.size();
    h.crc = lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size());
    h.dir = m.dir;
    h.name = m.name;
    h.mode = m.mode;
    h.mtime = 1700000000;
    auto hdr = lzh::build_header(h);
    EXPECT_FALSE(hdr.empty()) << m.name;
    return std::string(hdr.begin(), hdr.end()) + m.data;
}

std::string archive_of(const std::vector<Member>& ms) {
    std::string out;
    for (const auto& m : ms) out += member(m);
    return out + '\0';
}

// Temporary files the library writes beside an archive (".NAME.xxxxxx") or in a destination
// (".lzhPID_N.tmp") that are still there.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string leaf = e.path().filename().string();
        if (leaf.size() > 1 && leaf[0] == '.') out.push_back(e.path().string());
    }
    return out;
}

mode_t current_umask() {
    std::string status = read_file("/proc/self/status");
    std::size_t at = status.find("Umask:");
    return at == std::string::npos ? 0777 : static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
}

// Runs lzhtool with `args` in a child process, in the folder `dir` unless it is empty, its standard
// output going to the file `out`; the child must exit with 0. Sets `peak_kib` to the child's peak
// resident memory in KiB, as peak_memory measures it: from a fresh parent, so that this process's
// own size does not count.
void run_lzhtool(const std::vector<std::string>& args, const std::string& dir, const std::string& out, long& peak_kib) {
    TempDir report_dir;
    const std::string report = report_dir.str() + "/peak";
    std::vector<char*> argv{const_cast<char*>("peak_memory"), const_cast<char*>(report.c_str()),
                            const_cast<char*>(LZHTOOL_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (dir.empty() || chdir(dir.c_str()) == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            execv(PEAK_MEMORY_PATH, argv.data());
        }
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string kib = read_file(report);
    ASSERT_FALSE(kib.empty()) << "no peak reported";
    peak_kib = std::stol(kib);
}

class Hardening : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(unlha_fn(), nullptr) << dlerror(); }
    TempDir tmp;
    std::string p(const std::string& rel) const { return tmp.str() + "/" + rel; }
};

// Another program changes the file while the library reads it: the call ends with an error (or
// with a member that is right), never with a signal, a wrong member or a temporary file left.
TEST_F(Hardening, FilesChangingWhileRead) {
    constexpr std::size_t kSize = 64u << 20;
    write_file(p("in/big.bin"), random_bytes(kSize, 21));  // stored: read again after the encoder gives up
    write_file(p("in/text.bin"), sample_text(kSize, 22));  // compressed: read only by the encoder
    ASSERT_EQ(unlha("a -z " + cq(p("stored.lzh")) + " " + cq(p("in/")) + " big.bin").status, 0);

    struct Case {
        const char* what;
        std::string command;
        std::string disturbed;  // the file another thread changes meanwhile
        void (*disturb)(int fd, std::mt19937& rng);
        int changed_status;   // the status when the change is seen
        std::string written;  // what the call writes on success ("" = nothing)
    };
    const auto overwrite = [](int fd, std::mt19937& rng) {
        char junk[4096];
        std::memset(junk, static_cast<int>(rng() & 0xFF), sizeof junk);
        (void)!pwrite(fd, junk, sizeof junk, static_cast<off_t>(rng() % (kSize - sizeof junk)));
    };
    const Case cases[] = {
        {.what = "a file to pack shrinks to nothing and grows again",
         .command = "a -lh5 " + cq(p("out1.lzh")) + " " + cq(p("in/")) + " big.bin",
         .disturbed = p("in/big.bin"),
         .disturb =
             [](int fd, std::mt19937&) {
                 (void)!ftruncate(fd, 0);
                 (void)!ftruncate(fd, kSize);
             },
         .changed_status = 8,
         .written = p("out1.lzh")},
        {.what = "a file to pack is overwritten in place",
         .command = "a -lh5 " + cq(p("out2.lzh")) + " " + cq(p("in/")) + " big.bin",
         .disturbed = p("in/big.bin"),
         .disturb = overwrite,
         .changed_status = 8,
         .written = p("out2.lzh")},
        {.what = "a file being compressed shrinks and grows again",
         .command = "a -lh7 " + cq(p("out3.lzh")) + " " + cq(p("in/")) + " text.bin",
         .disturbed = p("in/text.bin"),
         .disturb =
             [](int fd, std::mt19937& rng) {
                 (void)!ftruncate(fd, static_cast<off_t>(rng() % kSize));
                 (void)!ftruncate(fd, kSize);
             },
         .changed_status = 8,
         .written = p("out3.lzh")},
        {.what = "a file being compressed is overwritten in place",
         .command = "a -lh5 " + cq(p("out4.lzh")) + " " + cq(p("in/")) + " text.bin",
         .disturbed = p("in/text.bin"),
         .disturb = overwrite,
         .changed_status = 8,
         .written = p("out4.lzh")},
        {.what = "the archive shrinks while it is extracted",
         .command = "x " + cq(p("stored.lzh")) + " " + cq(p("dest/")),
         .disturbed = p("stored.lzh"),
         .disturb =
             [](int fd, std::mt19937&) {
                 struct stat st {};
                 fstat(fd, &st);
                 (void)!ftruncate(fd, 4096);
                 (void)!ftruncate(fd, st.st_size > 4096 ? st.st_size : kSize);
             },
         .changed_status = 2,
         .written = ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ::open(c.disturbed.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::atomic<bool> done{false};
        std::thread t([&] {
            std::mt19937 rng(7);
            while (!done) c.disturb(fd, rng);
        });
        const Call r = unlha(c.command);
        done = true;
        t.join();
        ::close(fd);
        if (r.status == 0) {
            // The copy read was consistent: then the member written must be right.
            if (!c.written.empty()) EXPECT_EQ(unlha("t " + cq(c.written)).status, 0) << r.text;
        } else {
            EXPECT_NE(r.text.find("Error"), std::string::npos) << r.text;
            if (r.text.find("file changed while it was read") != std::string::npos)
                EXPECT_EQ(r.status, c.changed_status) << r.text;
            else EXPECT_TRUE(r.status == 4 || r.status == 5) << r.text;  // the archive read whole, but damaged
        }
        EXPECT_EQ(leftovers(tmp.path), std::vector<std::string>{}) << r.text;
    }
}

// The check after a file is read, in a fixed order: read it whole, change it, then ask. Its time
// is set back first, so that a change made within the same clock tick is seen too.
TEST_F(Hardening, FileReaderSeesAChangeAfterTheRead) {
    struct Case {
        const char* what;
        void (*change)(int fd);
        bool unchanged;
    };
    const Case cases[] = {
        {.what = "left alone", .change = [](int) {}, .unchanged = true},
        {.what = "a byte appended", .change = [](int fd) { (void)!pwrite(fd, "!", 1, 4096); }, .unchanged = false},
        {.what = "a byte rewritten in place",
         .change = [](int fd) { (void)!pwrite(fd, "!", 1, 100); },
         .unchanged = false},
        {.what = "shrunk and grown back to its size",
         .change =
             [](int fd) {
                 (void)!ftruncate(fd, 10);
                 (void)!ftruncate(fd, 4096);
             },
         .unchanged = false},
        {.what = "its modification time set, bytes untouched",
         .change =
             [](int fd) {
                 const struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
                 futimens(fd, t);
             },
         .unchanged = false},
    };
    const std::string data = random_bytes(4096, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = p("r.bin");
        write_file(f, data);
        const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
        lzh::FileReader r;
        std::string err;
        ASSERT_TRUE(r.open(f, err)) << err;
        ASSERT_EQ(r.size(), data.size());
        std::string got(data.size(), '\0');
        ASSERT_TRUE(r.read(reinterpret_cast<std::uint8_t*>(got.data()), got.size(), err)) << err;
        EXPECT_EQ(got, data);
        const int fd = ::open(f.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        c.change(fd);
        ::close(fd);
        EXPECT_EQ(r.unchanged(err), c.unchanged) << err;
        if (!c.unchanged) EXPECT_EQ(err, "file changed while it was read");
    }
}

// A file that would replace a member but cannot be read (/proc/self/status: empty by its size,
// yet it has bytes) is reported as error 8, and the member it would replace is kept as it was.
TEST_F(Hardening, UnreadableReplacementKeepsTheMember) {
    write_file(p("in/status"), "the old status");
    write_file(p("in/other.txt"), "other");
    write_file(p("in/new.txt"), "new");
    struct Case {
        const char* what;
        std::string names;                 // what is packed over the archive
        std::vector<std::string> printed;  // each member's bytes after it, in order
    };
    const Case cases[] = {
        {.what = "with another file packed",
         .names = "/proc/self/status " + cq(p("in/new.txt")),
         .printed = {"status", "the old status", "other.txt", "other", "new.txt", "new"}},
        {.what = "alone: the archive is left as it was",
         .names = "/proc/self/status",
         .printed = {"status", "the old status", "other.txt", "other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string arc = p("arc.lzh");
        fs::remove(arc);
        ASSERT_EQ(unlha("a " + cq(arc) + " " + cq(p("in/status")) + " " + cq(p("in/other.txt"))).status, 0);
        const std::string before = read_file(arc);
        const Call a = unlha("a " + cq(arc) + " " + c.names);
        EXPECT_EQ(a.status, 8) << a.text;
        EXPECT_NE(a.text.find("file changed while it was read"), std::string::npos) << a.text;
        if (c.printed.size() == 4) EXPECT_EQ(read_file(arc), before);
        const RunResult l = run(q(LZHTOOL_PATH) + " l " + q(arc));
        EXPECT_EQ(l.status, 0) << l.output;
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.printed.size(); i += 2) {
            SCOPED_TRACE(c.printed[i]);
            const std::size_t hit = l.output.find(" " + c.printed[i] + "\n", at);
            EXPECT_NE(hit, std::string::npos) << l.output;
            if (hit != std::string::npos) at = hit;
            const RunResult pr =
                run("{ " + q(LZHTOOL_PATH) + " p " + q(arc) + " " + q(c.printed[i]) + " 2>/dev/null; }");
            EXPECT_EQ(pr.status, 0);
            EXPECT_EQ(pr.output, c.printed[i + 1]);
        }
        EXPECT_NE(l.output.find(std::to_string(c.printed.size() / 2) + " members,"), std::string::npos) << l.output;
        EXPECT_EQ(leftovers(tmp.path), std::vector<std::string>{}) << a.text;
    }
}

// A file to pack is read in pieces: packing a 192 MiB file (a hole, so no disk is used) takes
// far less memory than the file, compressed or stored, and the member is right.
TEST_F(Hardening, PackingMemoryDoesNotGrowWithTheFile) {
    constexpr off_t kSize = off_t{192} << 20;
    const int fd = ::open(p("hole.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    ::close(fd);
    for (const char* method : {"-lh7", "-z"}) {
        SCOPED_TRACE(method);
        const std::string arc = p(std::string("hole") + method + ".lzh");
        long peak_kib = 0;
        ASSERT_NO_FATAL_FAILURE(run_lzhtool({"a", method, arc, "hole.bin"}, tmp.str(), "/dev/null", peak_kib));
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory and quarantine count in the peak
        EXPECT_LT(peak_kib, 96L << 10) << "peak memory in KiB while packing";
#endif
        const Call t = unlha("t " + cq(arc));
        EXPECT_EQ(t.status, 0) << t.text;
        fs::remove(arc);
    }
}

// An archive is read in pieces: printing, testing and extracting a stored member of 64 MiB take
// far less memory than the archive, and give the member back.
TEST_F(Hardening, ReadingMemoryDoesNotGrowWithTheArchive) {
    // Written and compared a piece at a time.
    fs::create_directories(p("in"));
    {
        std::ofstream f(p("in/big.bin"), std::ios::binary);
        for (unsigned i = 0; i < 64; ++i) f << random_bytes(1u << 20, 100 + i);
    }
    const auto same_as_packed = [&](const std::string& path) {
        std::ifstream a(p("in/big.bin"), std::ios::binary), b(path, std::ios::binary);
        std::string x(1u << 20, '\0'), y(1u << 20, '\0');
        while (a.read(x.data(), x.size()), a.gcount() > 0) {
            b.read(y.data(), y.size());
            if (b.gcount() != a.gcount() || x.compare(0, a.gcount(), y, 0, b.gcount()) != 0) return false;
        }
        return b.read(y.data(), 1).gcount() == 0;
    };
    const std::string arc = p("big.lzh");
    ASSERT_EQ(unlha("a -z " + cq(arc) + " " + cq(p("in/")) + " big.bin").status, 0);
    fs::create_directories(p("dest"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;  // standard output goes there
    };
    const Case cases[] = {
        {.what = "p", .args = {"p", arc}, .out = p("printed.bin")},
        {.what = "t", .args = {"t", arc}, .out = "/dev/null"},
        {.what = "x", .args = {"x", arc, p("dest") + "/"}, .out = "/dev/null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        long peak_kib = 0;
        ASSERT_NO_FATAL_FAILURE(run_lzhtool(c.args, "", c.out, peak_kib));
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory and quarantine count in the peak
        EXPECT_LT(peak_kib, 24L << 10) << "peak memory in KiB";
#endif
    }
    EXPECT_TRUE(same_as_packed(p("printed.bin")));
    EXPECT_TRUE(same_as_packed(p("dest/big.bin")));
}

// Extraction on four threads while the host thread creates private files: the process umask
// is never changed, and no file gets a permission bit that the umask takes away, whether it
// gets the stored mode (-a1) or the default one.
TEST_F(Hardening, ThreadsShareTheUmask) {
    std::vector<Member> ms;
    for (int i = 0; i < 300; ++i) ms.push_back({"d/", "f" + std::to_string(i), "x", 0100666});
    ms.push_back({"open/", "", "", 040777});
    std::string arc = archive_of(ms);
    write_file(p("perm.lzh"), arc);
    const mode_t old = umask(077);
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    std::vector<Call> results(4);
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            results[t] = unlha(std::string("x ") + (t % 2 ? "-a1 " : "") + cq(p("perm.lzh")) + " " +
                               cq(p("out" + std::to_string(t) + "/")));
        });
    std::thread host([&] {
        int n = 0;
        while (!done) {
            const std::string f = p("host/" + std::to_string(n++ % 50));
            fs::create_directories(p("host"));
            const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd >= 0) ::close(fd);
        }
    });
    for (auto& w : workers) w.join();
    done = true;
    host.join();
    const mode_t after = current_umask();
    umask(old);
    EXPECT_EQ(after, 077u) << "the process umask was changed";
    for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t].status, 0) << results[t].text;
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(tmp.path)) {
        struct stat st {};
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        if (e.path().extension() == ".lzh") continue;
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " mode " << std::oct << (st.st_mode & 07777);
        ++files;
    }
    EXPECT_GT(files, 1200);
}

// 100,000 one-byte members behind one junk byte, with a byte after the end marker: every
// command finds the archive in time that grows with it (a walk from each header in turn took
// ten minutes).
TEST_F(Hardening, ArchiveBehindAStubIsFoundInLinearTime) {
    std::string arc = "J";
    for (int i = 0; i < 100000; ++i)
        arc += member({"", "f" + std::to_string(i), std::string(1, static_cast<char>('a' + i % 26))});
    arc += '\0';
    arc += 'J';
    write_file(p("stub.lzh"), arc);
    const lzh::Listing L = lzh::parse_archive(reinterpret_cast<const std::uint8_t*>(arc.data()), arc.size());
    EXPECT_EQ(L.archive_offset, 1u);
    EXPECT_EQ(L.entries.size(), 100000u);
    const Call l = unlha("l " + cq(p("stub.lzh")) + " f99999");
    EXPECT_EQ(l.status, 0) << l.text;
    EXPECT_NE(l.text.find("1 members, 1 bytes"), std::string::npos) << l.text;
    const RunResult t = run(q(LZHTOOL_PATH) + " t " + q(p("stub.lzh")) + " 'f5*'");
    EXPECT_EQ(t.status, 0) << t.output.substr(0, 300);
    EXPECT_NE(t.output.find("11111 of 11111 members OK"), std::string::npos);
}

// Folder names of 32,000 parts, and a part longer than a file name can be: those members are
// skipped (error 9) while the rest extracts, in memory that grows with the names, not with
// every prefix of every path (four such members took 4 GB).
TEST_F(Hardening, DeepAndLongNamesAreSkipped) {
    std::string deep;
    for (int i = 0; i < 32000; ++i) deep += "a/";
    std::vector<Member> ms;
    for (int i = 0; i < 4; ++i) ms.push_back({deep, "deep" + std::to_string(i) + ".txt", "deep"});
    ms.push_back({"x/" + std::string(300, 'n') + "/", "long.txt", "long"});
    ms.push_back({"", std::string(300, 'm'), "long name"});
    ms.push_back({"ok/", "fine.txt", "fine"});
    write_file(p("deep.lzh"), archive_of(ms));
    const Call r = unlha("x " + cq(p("deep.lzh")) + " " + cq(p("dest/")));
    EXPECT_EQ(r.status, 9) << r.text.substr(0, 2000);
    EXPECT_EQ(read_file(p("dest/ok/fine.txt")), "fine");
    std::size_t skipped = 0;
    for (std::size_t at = r.text.find("name too long"); at != std::string::npos;
         at = r.text.find("name too long", at + 1))
        ++skipped;
    EXPECT_EQ(skipped, 6u) << r.text.substr(0, 2000);
    EXPECT_NE(r.text.find("1 of 7 members extracted"), std::string::npos) << r.text.substr(0, 2000);
    EXPECT_FALSE(fs::exists(p("dest/a/a/a/a")));

    // The name shown is cut between characters, never inside one.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xE3\x81\x82";  // U+3042, three bytes each
    write_file(p("wide.lzh"), archive_of({{"", wide, "wide"}}));
    const Call w = unlha("x " + cq(p("wide.lzh")) + " " + cq(p("dest2/")));
    EXPECT_EQ(w.status, 9) << w.text;
    EXPECT_NE(w.text.find("Skipped   " + wide.substr(0, 150)), std::string::npos) << w.text;
    EXPECT_TRUE(lzh::valid_utf8(w.text)) << w.text;
}

// A name holding a line feed and an escape sequence neither forges a report line nor colours a
// terminal, and the file written has '_' in their place.
TEST_F(Hardening, ControlCharactersInNames) {
    const std::string evil = "evil\nExtracted /etc/passwd\x1b[31m.txt";
    // The C1 set too (U+0080..U+009F: CSI is U+009B), written in UTF-8 or decoded from an 8-bit
    // name (the byte 0x85 read as Latin-1).
    write_file(p("ctl.lzh"), archive_of({{"", evil, "data"},
                                         {"sub\x7f/", "x\ty", "tab"},
                                         {"",
                                          "a\xC2\x9B"
                                          "31mred",
                                          "c1"},
                                         {"", "nel\x85", "latin"}}));
    const Call x = unlha("x " + cq(p("ctl.lzh")) + " " + cq(p("dest/")));
    EXPECT_EQ(x.status, 9) << x.text;
    const Call l = unlha("l " + cq(p("ctl.lzh")));
    EXPECT_EQ(l.status, 0) << l.text;
    for (const Call* c : {&x, &l}) {
        EXPECT_EQ(c->text.find('\x1b'), std::string::npos) << c->text;
        EXPECT_EQ(c->text.find('\t'), std::string::npos) << c->text;
        EXPECT_EQ(c->text.find("\nExtracted /etc"), std::string::npos) << c->text;
        EXPECT_NE(c->text.find("evil?Extracted _etc_passwd?[31m.txt"), std::string::npos) << c->text;
        EXPECT_EQ(c->text.find("\xC2\x9B"), std::string::npos) << c->text;
        EXPECT_EQ(c->text.find("\xC2\x85"), std::string::npos) << c->text;
        EXPECT_NE(c->text.find("a?31mred"), std::string::npos) << c->text;
        EXPECT_NE(c->text.find("nel?"), std::string::npos) << c->text;
    }
    EXPECT_NE(x.text.find("Renamed"), std::string::npos) << x.text;
    EXPECT_EQ(read_file(p("dest/evil_Extracted _etc_passwd_[31m.txt")), "data");
    EXPECT_EQ(read_file(p("dest/sub_/x_y")), "tab");
    EXPECT_EQ(read_file(p("dest/a_31mred")), "c1");
    EXPECT_EQ(read_file(p("dest/nel_")), "latin");
    EXPECT_NE(x.text.find("Renamed   a?31mred to a_31mred"), std::string::npos) << x.text;
}

// A -lh5- stream of 256 GiB of zeros in 104 KB: one literal, then blocks of 65,535 matches of
// 256 bytes whose codes take no bits.
std::string zero_bomb(std::uint64_t& out_size) {
    std::string bytes;
    std::uint32_t acc = 0;
    int nbits = 0;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++nbits == 8) {
                bytes.push_back(static_cast<char>(acc));
                acc = 0;
                nbits = 0;
            }
        }
    };
    auto block = [&](std::uint32_t codes, std::uint32_t symbol) {
        put(codes, 16);
        put(0, 5), put(0, 5);       // pre-tree: one symbol
        put(0, 9), put(symbol, 9);  // literals and lengths: one symbol
        put(0, 4), put(0, 4);       // positions: distance 1
    };
    block(1, 0);
    const int blocks = 16384;
    for (int i = 0; i < blocks; ++i) block(65535, 509);
    put(0, 8);
    out_size = 1 + static_cast<std::uint64_t>(blocks) * 65535 * 256;
    return bytes;
}

// The first write error ends the member: nothing more is decoded (it went on for minutes).
TEST_F(Hardening, WriteErrorStopsDecoding) {
    std::uint64_t size = 0;
    const std::string stream = zero_bomb(size);
    lzh::NewHeader h;
    std::memcpy(h.method, "-lh5-", 6);
    h.packed_size = stream.size();
    h.original_size = size;
    h.crc = 0;  // the CRC of zeros
    h.name = "zeros.bin";
    auto hdr = lzh::build_header(h);
    write_file(p("bomb.lzh"), std::string(hdr.begin(), hdr.end()) + stream + '\0');
    const std::string tool = q(LZHTOOL_PATH);
    struct Case {
        const char* what;
        std::string shell;
    };
    const Case cases[] = {
        {"printing to a full device", "{ " + tool + " p " + q(p("bomb.lzh")) + " > /dev/full; }"},
        {"extracting past the file size limit",
         "{ trap '' XFSZ; ulimit -f 8192; " + tool + " x " + q(p("bomb.lzh")) + " " + q(p("dest/")) + "; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.shell);
        EXPECT_EQ(r.status, 7) << r.output;
        EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
    }
    EXPECT_EQ(leftovers(tmp.path), std::vector<std::string>{});
}

// A member whose data goes on past the original size its header claims: extraction writes at
// most the claimed size, whether the rest is stored bytes or a stream that decodes to a GiB.
// The tool runs with a file size limit just above the claim, so a longer write is an error.
TEST_F(Hardening, ExtractionWritesNoMoreThanTheClaimedSize) {
    constexpr std::uint64_t kClaim = 500;
    std::uint64_t bomb_size = 0;
    const std::string stream = zero_bomb(bomb_size);
    const std::string stored = sample_text(100000, 11);
    struct Case {
        const char* what;
        const char* method;
        std::string data;
        std::uint16_t crc;  // of the first kClaim bytes
    };
    const Case cases[] = {
        {.what = "stored bytes",
         .method = "-lh0-",
         .data = stored,
         .crc = lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(stored.data()), kClaim)},
        {.what = "a stream of a GiB of zeros", .method = "-lh5-", .data = stream, .crc = 0},
    };
    const std::string tool = q(LZHTOOL_PATH);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lzh::NewHeader h;
        std::memcpy(h.method, c.method, 6);
        h.packed_size = c.data.size();
        h.original_size = kClaim;
        h.crc = c.crc;
        h.name = "m.bin";
        h.mtime = 1700000000;
        const auto hdr = lzh::build_header(h);
        const std::string arc = p("c" + std::to_string(n) + ".lzh"), dest = p("d" + std::to_string(n++) + "/");
        write_file(arc, std::string(hdr.begin(), hdr.end()) + c.data + '\0');
        // 1 block of 512 bytes: a write past the claim of 500 would reach it.
        const RunResult r = run("{ trap '' XFSZ; ulimit -f 1; " + tool + " x " + q(arc) + " " + q(dest) + "; }");
        EXPECT_EQ(r.output.find("cannot write"), std::string::npos) << r.output;
        if (fs::exists(dest + "m.bin")) EXPECT_EQ(fs::file_size(dest + "m.bin"), kClaim) << r.output;
        if (std::strcmp(c.method, "-lh5-") == 0) {
            EXPECT_EQ(r.status, 0) << r.output;  // the first 500 bytes are right: zeros, CRC 0
            EXPECT_TRUE(fs::exists(dest + "m.bin")) << r.output;
        }
    }
    EXPECT_EQ(leftovers(tmp.path), std::vector<std::string>{});
}

// p prints nothing of a member whose CRC is wrong, first or last, and all of the members around
// it. Every member goes out as it is decoded, its last 1 to 2 MiB held back until its check:
// of a wrong one longer than that, only a start comes before the next member, never its last
// MiB; one of up to 2 MiB prints nothing. Nothing is written to a temporary file.
TEST_F(Hardening, PrintLeavesOutAMemberWithWrongData) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const auto bad = [](const std::string& name, const std::string& data) {
        lzh::NewHeader h;
        h.packed_size = h.original_size = data.size();
        h.crc = static_cast<std::uint16_t>(
            lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) ^ 1);
        h.name = name;
        h.mode = 0100644;
        h.mtime = 1700000000;
        const auto hdr = lzh::build_header(h);
        return std::string(hdr.begin(), hdr.end()) + data;
    };
    const std::string big = random_bytes(12 * kMiB + 12345, 9);
    const std::string held = big.substr(0, 2 * kMiB);
    fs::create_directories(p("tmp"));
    struct Case {
        const char* what;
        std::string archive;
        std::string printed;  // empty: a start of `big` between "A" and "B"
    };
    const Case cases[] = {
        {.what = "the bad member first",
         .archive = bad("bad", "BADDATA") + member({"", "good", "GOOD"}) + '\0',
         .printed = "GOOD"},
        {.what = "the bad member last",
         .archive = member({"", "good", "GOOD"}) + bad("bad", "BADDATA") + '\0',
         .printed = "GOOD"},
        {.what = "a bad member longer than what is held back",
         .archive = member({"", "a", "A"}) + bad("big", big) + member({"", "b", "B"}) + '\0',
         .printed = ""},
        {.what = "a good member longer than what is held back",
         .archive = member({"", "a", "A"}) + member({"", "big", big}) + '\0',
         .printed = "A" + big},
        {.what = "a bad member as long as what is held back",
         .archive = member({"", "a", "A"}) + bad("held", held) + member({"", "b", "B"}) + '\0',
         .printed = "AB"},
        {.what = "a good member as long as what is held back",
         .archive = member({"", "a", "A"}) + member({"", "held", held}) + '\0',
         .printed = "A" + held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(p("p.lzh"), c.archive);
        const RunResult r =
            run("{ TMPDIR=" + q(p("tmp")) + " " + q(LZHTOOL_PATH) + " p " + q(p("p.lzh")) + " 2>/dev/null; }");
        EXPECT_EQ(r.status, c.printed.size() == big.size() + 1 || c.printed.size() == held.size() + 1 ? 0 : 5);
        EXPECT_TRUE(fs::is_empty(p("tmp")));
        if (!c.printed.empty()) {
            EXPECT_TRUE(r.output == c.printed) << r.output.size() << " bytes: " << r.output.substr(0, 40);
        } else {
            ASSERT_GE(r.output.size(), 2u);
            const std::size_t part = r.output.size() - 2;
            EXPECT_LE(part, big.size() - kMiB);
            EXPECT_GE(part, big.size() - 2 * kMiB);
            EXPECT_TRUE(r.output == "A" + big.substr(0, part) + "B") << r.output.size() << " bytes";
        }
        const RunResult report = run("{ " + q(LZHTOOL_PATH) + " p " + q(p("p.lzh")) + " >/dev/null; }");
        if (r.status) EXPECT_NE(report.output.find("CRC"), std::string::npos) << report.output;
    }
}

// t, l, p and x select members the same way, wildcards included; each pattern that matches
// nothing is error 10.
TEST_F(Hardening, EveryCommandTakesWildcards) {
    write_file(p("w.lzh"), archive_of({{"d1/", "a.txt", "AAA"}, {"d1/", "b.txt", "BBB"}, {"d2/", "c.dat", "CCC"}}));
    const std::string arc = q(p("w.lzh")), tool = q(LZHTOOL_PATH);
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::vector<std::string> expect;  // in standard output and error together
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {.what = "t with a wildcard",
         .args = "t " + arc + " 'd1/*.txt'",
         .status = 0,
         .expect = {"OK        d1/a.txt", "2 of 2 members OK"},
         .absent = {"c.dat"}},
        {.what = "l with a wildcard",
         .args = "l " + arc + " 'd?/c.*'",
         .status = 0,
         .expect = {"d2/c.dat", "1 members"},
         .absent = {"a.txt"}},
        {.what = "p with a wildcard",
         .args = "p " + arc + " 'd1/*'",
         .status = 0,
         .expect = {"AAABBB", "2 members printed"},
         .absent = {"CCC"}},
        {.what = "p with a folder", .args = "p " + arc + " d2", .status = 0, .expect = {"CCC"}, .absent = {"AAA"}},
        {.what = "p with a name that matches nothing",
         .args = "p " + arc + " none",
         .status = 10,
         .expect = {"no member matches none"},
         .absent = {}},
        {.what = "l with a name that matches nothing",
         .args = "l " + arc + " 'z*'",
         .status = 10,
         .expect = {"no member matches z*"},
         .absent = {}},
        {.what = "t: one pattern matches, one does not",
         .args = "t " + arc + " d1/a.txt nope",
         .status = 10,
         .expect = {"1 of 1 members OK", "no member matches nope"},
         .absent = {"no member matches d1/a.txt"}},
        {.what = "x: one pattern matches, one does not",
         .args = "x " + arc + " " + q(p("dest/")) + " 'd2/*' nope",
         .status = 10,
         .expect = {"Extracted d2/c.dat", "no member matches nope"},
         .absent = {"a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(tool + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const auto& s : c.expect) EXPECT_NE(r.output.find(s), std::string::npos) << s << " in\n" << r.output;
        for (const auto& s : c.absent) EXPECT_EQ(r.output.find(s), std::string::npos) << s << " in\n" << r.output;
    }
}

// A FIFO given as the archive is refused at once, for reading and for packing; a link loop
// followed with -l1 is skipped and stores nothing.
TEST_F(Hardening, NotRegularFilesAndLinkLoops) {
    ASSERT_EQ(mkfifo(p("fifo.lzh").c_str(), 0600), 0);
    write_file(p("src/a.txt"), "a");
    fs::create_directories(p("src/sub"));
    fs::create_directory_symlink(p("src"), p("src/sub/loop"));
    for (const std::string cmd : {"l", "t", "x"}) {
        const Call r = unlha(cmd + " " + cq(p("fifo.lzh")) + (cmd == "x" ? " " + cq(p("o/")) : std::string()));
        EXPECT_EQ(r.status, 2) << cmd << ": " << r.text;
        EXPECT_NE(r.text.find("not a regular file"), std::string::npos) << r.text;
    }
    const Call a = unlha("a " + cq(p("fifo.lzh")) + " " + cq(p("src/")) + " a.txt");
    EXPECT_EQ(a.status, 2) << a.text;
    EXPECT_NE(a.text.find("not a regular file"), std::string::npos) << a.text;

    const Call loop = unlha("a -l1 -r2 -x1 " + cq(p("loop.lzh")) + " " + cq(p("src/")) + " *");
    EXPECT_NE(loop.text.find("(a link loop)"), std::string::npos) << loop.text;
    const Call l = unlha("l " + cq(p("loop.lzh")));
    EXPECT_EQ(l.status, 0) << l.text;
    EXPECT_NE(l.text.find(" sub/\n"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("loop"), std::string::npos) << l.text;
}

}  // namespace
