// The shared object through its C interface, loaded the way a caller loads it: the command lines
// that the archiver component builds, the report text, the error numbers, self-extracting
// programs run on this machine, and crafted hostile archives.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "archive.h"
#include "codec.h"
#include "lzh_test_util.h"

namespace {

using namespace lzhtest;

// Loads the shared object once and looks up its four entry points by name. If the load fails the
// pointers stay null, so a test has to check handle and the pointer it needs before calling
// through it; Interface::SetUp does this for handle and unlha, and ExportsAndVersion for the
// others.
struct Library {
    void* handle = nullptr;
    UnlhaProc unlha = nullptr;
    UnlhaGetVersionProc version = nullptr;
    UnlhaSetOwnerWindowProc set_owner = nullptr;
    UnlhaClearOwnerWindowProc clear_owner = nullptr;
    Library() {
        // RTLD_NOW resolves the library's undefined functions at load time, so a missing
        // dependency fails here and not in the middle of a later call. RTLD_LOCAL keeps its
        // symbols from being used to resolve libraries loaded afterwards.
        handle = dlopen(UNLHA32_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        unlha = reinterpret_cast<UnlhaProc>(dlsym(handle, "Unlha"));
        version = reinterpret_cast<UnlhaGetVersionProc>(dlsym(handle, "UnlhaGetVersion"));
        set_owner = reinterpret_cast<UnlhaSetOwnerWindowProc>(dlsym(handle, "UnlhaSetOwnerWindow"));
        clear_owner = reinterpret_cast<UnlhaClearOwnerWindowProc>(dlsym(handle, "UnlhaClearOwnerWindow"));
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
};

// The function-local static loads the library on the first call and shares one handle among the
// tests; the destructor closes it at program exit. State kept inside the library therefore carries
// over from one test to the next.
Library& lib() {
    static Library l;
    return l;
}

// One call as the component makes it: an owner window and a zeroed 8192-byte buffer.
Call unlha(const std::string& command) {
    // The window handle is just a non-null number with no window behind it. The call goes through
    // lib().unlha, so it belongs only in tests whose SetUp has found that pointer.
    return call_unlha(lib().unlha, reinterpret_cast<void*>(0x1234), command, 8192);
}

// The name c "q".txt becomes "c ""q"".txt" with the outer quotes included. Only quotes are
// doubled; a backslash passes through unchanged, and an empty string gives two quotes.
std::string cq(const std::string& s) {  // the component's quoting: quotes doubled inside
    std::string out = "\"";
    for (char ch : s) {
        out += ch;
        if (ch == '"') out += '"';
    }
    return out + "\"";
}

// googletest builds a new fixture object for each test, so each test works in a TempDir of its
// own. A failed ASSERT in SetUp skips the test body, which can then use lib().unlha without a
// check.
class Interface : public ::testing::Test {
protected:
    void SetUp() override {
        // In the first test to run, this is the call that triggers dlopen, so dlerror() still
        // holds the reason if the load failed.
        ASSERT_NE(lib().handle, nullptr) << dlerror();
        ASSERT_NE(lib().unlha, nullptr);
    }
    TempDir tmp;
    // An empty argument gives the temporary folder with a trailing slash, which the list case of
    // ComponentCommandLines uses as its base folder.
    std::string p(const std::string& rel) const { return tmp.str() + "/" + rel; }
};

TEST_F(Interface, ExportsAndVersion) {
    ASSERT_NE(lib().version, nullptr);
    ASSERT_NE(lib().set_owner, nullptr);
    ASSERT_NE(lib().clear_owner, nullptr);
    const int v = lib().version();
    // Only the low 16 bits are checked, and they must lie from 1 to 9999; the upper bits may hold
    // anything.
    EXPECT_GT(v & 0xFFFF, 0);
    EXPECT_LT(v & 0xFFFF, 10000);
    EXPECT_NE(lib().set_owner(reinterpret_cast<void*>(0x1234)), 0);
    EXPECT_NE(lib().clear_owner(), 0);
}

// The report never runs past the buffer, ends with a NUL, and a long one is cut, not overrun.
TEST_F(Interface, ReportFitsTheBuffer) {
    // The count is chosen by the report's length. With lines such as "Packed    file0.txt", ten
    // names take 20 bytes each with the newline, ninety take 21 and three hundred take 22: 8690
    // bytes, more than the 8192 offered. Fewer files or shorter names could let the report fit,
    // and the cut would go untested.
    for (int i = 0; i < 400; ++i) write_file(p("many/file" + std::to_string(i) + ".txt"), "x");
    // The 64 extra bytes are a guard zone behind the size passed to the library. The fill value is
    // not NUL, so a NUL found in the first 8192 bytes was written by the call.
    std::vector<char> buf(8192 + 64, '\x7f');
    const std::string cmd = "a -a1 -r2 -x1 -l1 -jp0 -n1 " + cq(p("many.lzh")) + " " + cq(p("many/")) + " *";
    EXPECT_EQ(lib().unlha(nullptr, cmd.c_str(), buf.data(), 8192), 0);
    EXPECT_NE(std::memchr(buf.data(), '\0', 8192), nullptr);
    for (std::size_t i = 8192; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7f') << "written past the buffer at " << i;
    // A null buffer or size 0 is not written to at all.
    EXPECT_EQ(lib().unlha(nullptr, ("l " + cq(p("many.lzh"))).c_str(), nullptr, 0), 0);

    // Japanese names: a buffer that ends inside a character gets the report up to the character
    // before it, in UTF-8 and in code page 932 (whose second bytes may look like ASCII).
    for (int i = 0; i < 40; ++i)
        write_file(p("jp/\xe8\xa1\xa8\xe7\xa4\xba" + std::to_string(i) + ".txt"), "x");  // 表示N.txt
    ASSERT_EQ(unlha("a " + cq(p("jp.lzh")) + " " + cq(p("jp/")) + " *").status, 0);
    // Lists the archive once into a large buffer to learn the full text, finds where a multi-byte
    // character starts, then lists again with buffers that end inside that character. The result
    // must be exactly the text before it. Both runs must use the same locale, or the two texts
    // would not be comparable. An ASSERT in here leaves only the lambda, so the code that restores
    // the locale still runs.
    auto cut_inside_a_character = [&](const std::string& what, std::size_t lead_len, auto is_lead) {
        SCOPED_TRACE(what);
        const std::string cmd = "l " + cq(p("jp.lzh"));
        std::vector<char> whole(1 << 16, '\0');
        ASSERT_EQ(lib().unlha(nullptr, cmd.c_str(), whole.data(), static_cast<std::uint32_t>(whole.size())), 0);
        const std::string full(whole.data());
        // The first byte of the last Japanese character that starts before byte 1500.
        std::size_t start = std::string::npos;
        // After a lead byte the index skips the rest of the character, since in code page 932 a
        // second byte can itself fall in the lead byte range and would be taken for a new start.
        // The loop reads indexes 0 to 1499, so the listing must be at least that long; the 40
        // members are there to provide it.
        for (std::size_t i = 0; i < 1500; ++i)
            if (is_lead(static_cast<unsigned char>(full[i]))) start = i, i += lead_len - 1;
        ASSERT_NE(start, std::string::npos) << full.substr(0, 300);
        // UTF-8 with three bytes gives two cuts, after byte 1 and after byte 2; code page 932
        // gives one.
        for (std::size_t inside = 1; inside < lead_len; ++inside) {
            // The size passed is start + inside + 1: the text before the character, the bytes of
            // it that would fit, and the NUL. With start 1400 and inside 2 that is 1403, of which
            // only 1401 may be used. The 16 bytes after it are the guard zone.
            std::vector<char> buf(start + inside + 1 + 16, '\x7f');
            ASSERT_EQ(lib().unlha(nullptr, cmd.c_str(), buf.data(), static_cast<std::uint32_t>(start + inside + 1)), 0);
            EXPECT_EQ(std::string(buf.data()), full.substr(0, start)) << "cut " << inside << " bytes into a character";
            EXPECT_EQ(buf[start + inside + 1], '\x7f');
        }
    };
    cut_inside_a_character("UTF-8", 3, [](unsigned char c) { return c >= 0xE0 && c <= 0xEF; });
    // Code page 932 needs a locale of that code set: made here with localedef, as the system may
    // have none installed.
    const std::string locales = p("locales");
    fs::create_directories(locales);
    // SHIFT_JIS is not fully ASCII compatible, hence the silenced warning, and -c makes localedef
    // write its output despite warnings. The exit status is not looked at, because the setlocale
    // call below shows whether the locale can be used.
    run("localedef -c --no-warnings=ascii -i ja_JP -f SHIFT_JIS " + q(locales + "/ja_JP.SJIS"));
    const char* old_path = std::getenv("LOCPATH");
    // Copied before setenv, which may invalidate the pointer that getenv returned. old_path is
    // afterwards used only as a null test, to tell a variable that was unset from one that was
    // empty.
    const std::string saved_path = old_path ? old_path : "";
    // glibc searches LOCPATH when it loads a locale, so this must come before setlocale.
    setenv("LOCPATH", locales.c_str(), 1);
    // Called with a null pointer, setlocale only reports the current locale. Its result may be
    // overwritten by the next call, hence the copy.
    const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "ja_JP.SJIS")) {
        cut_inside_a_character("code page 932", 2,
                               [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); });
    } else {
        // A non-fatal failure, because an ASSERT would return from the test and leave the locale
        // and LOCPATH changed for the tests that follow in this process.
        ADD_FAILURE() << "no code page 932 locale could be made with localedef";
    }
    std::setlocale(LC_ALL, saved_locale.c_str());
    if (old_path) setenv("LOCPATH", saved_path.c_str(), 1);
    else unsetenv("LOCPATH");
}

// The component's command lines, character for character, on Linux paths.
TEST_F(Interface, ComponentCommandLines) {
    write_file(p("data/a.txt"), sample_text(3000, 1));
    write_file(p("data/sub/b.txt"), "b");
    // The quotes in this name make the quoting matter in both directions: packed through a bare *,
    // listed, and written out again by the extract cases.
    write_file(p("data/sub2/c \"q\".txt"), sample_text(70000, 2));
    fs::create_directories(p("data/empty"));
    write_file(p("other/d.txt"), "d");

    struct Case {
        const char* what;
        std::string command;
        const char* archive;                 // listed afterwards ("" = none)
        std::vector<std::string> expect_in;  // report lines expected
        std::vector<std::string> members;    // names the archive must list, in order
    };
    // The order of the rows matters, as they share one temporary folder. The first makes all.lzh,
    // which both extract rows read, and the last needs the files left by the row before it so that
    // there is something to replace.
    const std::vector<Case> cases = {
        {.what = "one folder: base folder and a bare *",
         .command = "a -a1 -r2 -x1 -l1 -jp0 -n1 " + cq(p("all.lzh")) + " " + cq(p("data/")) + " *",
         .archive = "all.lzh",
         .expect_in = {"Packed    a.txt", "Folder    sub/", "Folder    empty/", "6 members packed"},
         .members = {"a.txt", "empty/", "sub/", "sub/b.txt", "sub2/", "sub2/c \"q\".txt"}},
        {.what = "one file: its folder and its quoted name, no blank after it",
         .command = "a -a1 -r2 -x1 -l1 -jp0 -n1 " + cq(p("one.lzh")) + " " + cq(p("data/")) + " " + cq("a.txt"),
         .archive = "one.lzh",
         .expect_in = {"1 members packed"},
         .members = {"a.txt"}},
        {.what = "a list below a common base, each name followed by one blank",
         .command = "a -a1 -r2 -x1 -l1 -jp0 -n1 " + cq(p("list.lzh")) + " " + cq(p("")) + " " + cq("data/a.txt") + " " +
                    cq("data/sub") + " " + cq("other/d.txt") + " ",
         .archive = "list.lzh",
         .expect_in = {"Packed    data/a.txt"},
         .members = {"data/a.txt", "data/sub/", "data/sub/b.txt", "other/d.txt"}},
        {.what = "an empty list: two quotes and a blank",
         .command = "a -a1 -r2 -x1 -l1 -jp0 -n1 " + cq(p("none.lzh")) + " \"\" ",
         .archive = "",
         .expect_in = {"Error"},
         .members = {}},
        {.what = "extract into a missing folder given with its trailing delimiter",
         .command = "e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 " + cq(p("all.lzh")) + " " + cq(p("out/new/")),
         .archive = "",
         .expect_in = {"Extracted a.txt", "Extracted sub2/c \"q\".txt", "members extracted"},
         .members = {}},
        {.what = "extract again over the same files (-c1: replace without asking)",
         .command = "e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 " + cq(p("all.lzh")) + " " + cq(p("out/new/")),
         .archive = "",
         .expect_in = {"Extracted a.txt"},
         .members = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Call r = unlha(c.command);
        for (const auto& want : c.expect_in)
            EXPECT_NE(r.text.find(want), std::string::npos) << want << " in\n" << r.text;
        // A row whose only expected line is exactly "Error" is one that must fail. It ends here,
        // since there is no success status to check and no archive to list.
        if (c.expect_in.size() == 1 && std::string(c.expect_in[0]) == "Error") {
            EXPECT_NE(r.status, 0);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.text;
        if (!*c.archive) continue;
        const Call l = unlha("l " + cq(p(c.archive)));
        EXPECT_EQ(l.status, 0) << l.text;
        std::size_t at = 0;
        for (const auto& m : c.members) {
            // The blank before and the newline after make the name match whole: "sub/" does not
            // match the line of "sub/b.txt", and "a.txt" does not match "data/a.txt". Each search
            // starts at the previous hit, which enforces the order. A miss leaves the position
            // alone, so the remaining names are still checked.
            std::size_t hit = l.text.find(" " + m + "\n", at);
            EXPECT_NE(hit, std::string::npos) << m << " not listed (in order) in\n" << l.text;
            if (hit != std::string::npos) at = hit;
        }
    }
    // The extracted tree equals the packed one, empty folder included.
    EXPECT_EQ(tree(p("out/new")), tree(p("data")));
    EXPECT_TRUE(fs::is_directory(p("out/new/empty")));
}

// MakeSFX's two calls: the "$" control file added to the archive, then -gr"name"; the program
// made beside the archive, run in another folder, extracts there and runs the named file.
TEST_F(Interface, SelfExtractingProgramRunsItsCommand) {
    write_file(p("w/src/readme.txt"), sample_text(20000, 3));
    write_file(p("w/src/deep/x.bin"), random_bytes(5000, 4));
    write_file(p("w/src/setup.sh"), "#!/bin/sh\necho \"started in $(pwd)\" > setup-ran.txt\n");
    // With perm_options::add the other permission bits stay as they are; without it the mode would
    // be replaced. It has to happen before the folder is packed, so that the packed file already
    // has its execute bit.
    fs::permissions(p("w/src/setup.sh"), fs::perms::owner_all, fs::perm_options::add);
    ASSERT_EQ(unlha("a -a1 -r2 -x1 -l1 -jp0 -n1 " + cq(p("w/data.lzh")) + " " + cq(p("w/src/")) + " *").status, 0);

    struct Case {
        const char* what;
        std::string autorun;  // "" = no control file
        const char* name;
        bool expect_ran;
    };
    const Case cases[] = {
        {.what = "no control file", .autorun = "", .name = "plain.exe", .expect_ran = false},
        {.what = "control file names a program", .autorun = "setup.sh", .name = "setup.exe", .expect_ran = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string arc = p(std::string("w/") + c.name + ".lzh");
        // Each case works on its own copy, so the "$" entry added for one program does not turn up
        // in the other.
        fs::copy_file(p("w/data.lzh"), arc, fs::copy_options::overwrite_existing);
        if (!c.autorun.empty()) {
            // For setup.sh the file holds the line $Command="setup.sh", ended with CR LF.
            write_file(p("w/$"), "$Command=" + cq(c.autorun) + "\r\n");
            const Call add = unlha("a " + cq(arc) + " " + cq(p("w/$")));
            EXPECT_EQ(add.status, 0) << add.text;
            fs::remove(p("w/$"));
        }
        // The name follows -gr directly, without a blank, and switches stand on both sides of the
        // archive name. The program gets the name given here, so w/setup.exe.lzh yields
        // w/setup.exe.
        const Call s = unlha("s -gx11 -gw4 " + cq(arc) + " -x1 -r2 -gr" + cq(c.name));
        ASSERT_EQ(s.status, 0) << s.text;
        EXPECT_NE(s.text.find("Self-extracting program"), std::string::npos) << s.text;
        const std::string exe = p(std::string("w/") + c.name);
        ASSERT_TRUE(fs::exists(exe)) << s.text;
        // Other readers see the archive behind our stub as well.
        EXPECT_EQ(unlha("t " + cq(exe)).status, 0);
        if (have_tool("7z")) {
            // 7z finds the archive behind the stub and has nothing to warn about in it (the
            // "open with offset" warning only says that there is a stub).
            const RunResult peer = run("7z t -tlzh " + q(exe));
            EXPECT_EQ(peer.status, 0) << peer.output;
            EXPECT_NE(peer.output.find("Everything is Ok"), std::string::npos) << peer.output;
            EXPECT_EQ(peer.output.find("\nWarnings: "), std::string::npos) << peer.output;
        }

        const std::string run_dir = p(std::string("run-") + c.name);
        fs::create_directories(run_dir);
        // The program lies in w but is started from run_dir, which tells extraction into the
        // working folder apart from extraction beside the program. A separate run_dir per case
        // also keeps one case's setup-ran.txt out of the other's check.
        const RunResult r = run("cd " + q(run_dir) + " && " + q(exe));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(read_file(run_dir + "/readme.txt"), read_file(p("w/src/readme.txt")));
        EXPECT_EQ(read_file(run_dir + "/deep/x.bin"), read_file(p("w/src/deep/x.bin")));
        EXPECT_FALSE(fs::exists(run_dir + "/$")) << "the control entry is not a file to extract";
        // Compared for equality, so the plain program fails the test if it does run the script.
        EXPECT_EQ(fs::exists(run_dir + "/setup-ran.txt"), c.expect_ran) << r.output;
        if (c.expect_ran)
            EXPECT_EQ(read_file(run_dir + "/setup-ran.txt"), "started in " + fs::canonical(run_dir).string() + "\n");
    }
}

TEST_F(Interface, UnknownCommandsAndSwitchesAreErrors) {
    write_file(p("d/a.txt"), "a");
    ASSERT_EQ(unlha("a " + cq(p("a.lzh")) + " " + cq(p("d/")) + " *").status, 0);
    const std::string arc = cq(p("a.lzh"));
    struct Case {
        std::string command;
        const char* message;
    };
    // Messages are matched as substrings, and the switch rows expect the offending switch as it
    // was typed. -zz is a switch that does not exist, while -r7 is a known letter with a value
    // that is refused.
    const Case cases[] = {
        {"q " + arc, "unknown command q"},
        {"", "no command"},
        {"e -zz " + arc + " " + cq(p("o/")), "unknown switch -zz"},
        {"e -r7 " + arc + " " + cq(p("o/")), "unknown switch -r7"},
        {"s -gw3 " + arc, "-gw3"},
        {"s " + arc + " -gr\"\"", "-gr needs a file name"},
        {"t", "no archive name"},
        {"t " + cq(p("missing.lzh")), "missing.lzh"},
        {"l " + cq(p("d/a.txt")), "not an LZH archive"},
    };
    for (const auto& c : cases) {
        const Call r = unlha(c.command);
        EXPECT_NE(r.status, 0) << c.command;
        EXPECT_NE(r.text.find("Error"), std::string::npos) << c.command << ": " << r.text;
        EXPECT_NE(r.text.find(c.message), std::string::npos) << c.command << ": " << r.text;
    }
    // Both e rows name o/ as their destination, so a missing folder shows that the switch was
    // refused before anything was created.
    EXPECT_FALSE(fs::exists(p("o"))) << "a rejected command wrote nothing";
}

// ---- hostile archives --------------------------------------------------------------------------

struct Member {
    // Many rows fill dir, name and data by position, so these three must stay first and in this
    // order. dir carries its own trailing slash.
    std::string dir, name;
    std::string data;
    std::uint32_t mode = 0100644;
    const char* method = "-lh0-";
    bool bad_crc = false;
    std::uint64_t claim_size = 0;  // original size to declare instead of the real one (0 = real)
    std::string packed;            // data to store instead of data (with claim_size / a method)
};

// Writes each member as header and body, back to back, and ends with a zero byte where the next
// header would start. The fields are taken as given, so a row can declare sizes, checksums or
// names that do not agree with its data.
std::string build(const std::vector<Member>& members) {
    std::string out;
    for (const auto& m : members) {
        lzh::NewHeader h;
        // Six bytes are the five characters of the method and the NUL, so a method string must be
        // exactly five characters long.
        std::memcpy(h.method, m.method, 6);
        // The body and the CRC can come from different texts: packed is stored when it is not
        // empty, but the CRC is taken over data. The 4 GiB row thus has a packed size of 4, an
        // original size of 0x100000000 and the CRC of "tiny".
        const std::string& body = m.packed.empty() ? m.data : m.packed;
        h.packed_size = body.size();
        h.original_size = m.claim_size ? m.claim_size : m.data.size();
        h.crc = lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size());
        // XOR with a non-zero constant always gives a value different from the right one.
        if (m.bad_crc) h.crc ^= 0x5555;
        h.dir = m.dir;
        h.name = m.name;
        h.mode = m.mode;
        h.mtime = 1700000000;
        auto hdr = lzh::build_header(h);
        out.append(hdr.begin(), hdr.end());
        out += body;
    }
    out.push_back('\0');
    return out;
}

// A -lh5- block whose pre-tree gives three symbols one-bit codes: not a prefix code.
std::string oversubscribed_lh5() {
    // Three codes of length 1 would need 3/2 of the code space, where a prefix code may use at
    // most 1. The fields take 16 + 5 + 9 + 2 = 32 bits and give the bytes 00 01 19 24; the 64 zero
    // bits after them keep the input from ending right at the table.
    std::string bits = "0000000000000001";  // block of one symbol
    bits += "00011";                        // three pre-tree lengths follow
    bits += "001001001";                    // each of length 1
    bits += "00";                           // no zero run
    bits += std::string(64, '0');
    std::string out;
    // Takes whole groups of eight bits, first bit highest. The 96 bits give 12 bytes; if the
    // fields were changed to a total that is no multiple of 8, the last bits would be dropped.
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8)
        out.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return out;
}

TEST_F(Interface, HostileArchives) {
    const std::string outside = p("outside");  // must never be touched
    const std::string keep = "existing content that must survive\n";
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> must_not_exist;  // relative to the temp folder
        std::string message;
        bool planted_link = false;  // the destination already holds lnk -> outside
    };
    // The member is stored uncompressed, so half the file is still far behind the header and the
    // cut falls in the data.
    std::string truncated = build({{.name = "victim.txt", .data = sample_text(50000, 5)}});
    truncated.resize(truncated.size() / 2);
    // A link's name and target are joined by "|" across dir and name: "lnk|" plus the temporary
    // folder, then "outside", makes lnk point to the outside folder. In the climbing row, "../../"
    // from caseN/dest would reach the temporary folder, while "a/../../" would reach caseN.
    const std::vector<Case> cases = {
        {.what = "absolute name",
         .archive = build({{outside + "/", "abs.txt", "abs"}}),
         .must_not_exist = {"outside/abs.txt"},
         .message = "Renamed"},
        {.what = "name climbing out",
         .archive = build({{"../../", "up.txt", "up"}, {"a/../../", "up2.txt", "up2"}}),
         .must_not_exist = {"up.txt", "../up.txt", "up2.txt"},
         .message = "Renamed"},
        {.what = "symlink, then a file through it",
         .archive = build({{.dir = "lnk|" + tmp.str() + "/", .name = "outside", .mode = 0120777},
                           {"lnk/", "through.txt", "through"}}),
         .must_not_exist = {"outside/through.txt"},
         .message = "symbolic link to " + outside},
        {.what = "a file through a link already in the destination",
         .archive = build({{"lnk/", "planted.txt", "planted"}}),
         .must_not_exist = {"outside/planted.txt"},
         .message = "Error",
         .planted_link = true},
        {.what = "data cut short", .archive = truncated, .must_not_exist = {}, .message = "cut short"},
        {.what = "wrong CRC",
         .archive = build({{.name = "victim.txt", .data = "new content, wrong CRC", .bad_crc = true}}),
         .must_not_exist = {},
         .message = "CRC"},
        {.what = "header claims 4 GiB",
         .archive = build({{.name = "victim.txt",
                            .data = "tiny",
                            .method = "-lh5-",
                            .claim_size = 0x100000000ull,
                            .packed = "\x01\x02\x03\x04"}}),
         .must_not_exist = {},
         .message = "victim.txt"},
        {.what = "Huffman table not a code",
         .archive = build({{.name = "victim.txt",
                            .data = "x",
                            .method = "-lh5-",
                            .claim_size = 1000,
                            .packed = oversubscribed_lh5()}}),
         .must_not_exist = {},
         .message = "Huffman"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = "case" + std::to_string(n++);
        const std::string dest = p(base + "/dest/");
        fs::create_directories(dest);
        fs::create_directories(outside);
        // Put there before extraction because -c1 replaces without asking. The text survives in
        // the damaged-data rows only if a member that fails its checks never takes the place of
        // the existing file.
        write_file(dest + "victim.txt", keep);
        if (c.planted_link) fs::create_directory_symlink(outside, dest + "lnk");
        write_file(p(base + "/a.lzh"), c.archive);
        auto before_outside = tree(outside);
        const Call r = unlha("e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 " + cq(p(base + "/a.lzh")) + " " + cq(dest));
        EXPECT_NE(r.status, 0) << r.text;
        // Rows whose message is "Renamed" or starts with "symbolic" have sound data and only a
        // name or link that is not used as given. They must still end with a non-zero status, but
        // the report need not say "Error". The test is on the message text, so rewording such a
        // row changes which checks apply to it.
        const bool unsafe_name = c.message == "Renamed" || c.message.rfind("symbolic", 0) == 0;
        if (!unsafe_name) EXPECT_NE(r.text.find("Error"), std::string::npos) << r.text;
        EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
        EXPECT_EQ(read_file(dest + "victim.txt"), keep) << "an existing file was damaged";
        EXPECT_EQ(tree(outside), before_outside);
        // Names are looked up below the temporary folder and below the case folder, since a climb
        // of one level ends in the second and a climb of two levels in the first.
        for (const auto& bad : c.must_not_exist) {
            EXPECT_FALSE(fs::exists(p(bad))) << bad;
            EXPECT_FALSE(fs::exists(p(base + "/" + bad))) << bad;
        }
        // Only the destination got anything: the case folder holds the archive and dest.
        for (auto& e : fs::directory_iterator(p(base)))
            EXPECT_TRUE(e.path().filename() == "a.lzh" || e.path().filename() == "dest") << e.path();
        // The iterator does not follow directory links by default, so the planted lnk is seen as
        // an entry and the outside folder is not walked.
        for (auto& e : fs::recursive_directory_iterator(dest)) {
            EXPECT_TRUE(!e.is_symlink() || c.planted_link) << e.path();
            const std::string leaf = e.path().filename().string();
            EXPECT_FALSE(leaf.rfind(".lzh", 0) == 0 && leaf.size() > 4 && leaf.find(".tmp") != std::string::npos)
                << "temporary left: " << e.path();
        }
        // Testing the archive gives the same verdict without writing anything.
        const Call t = unlha("t " + cq(p(base + "/a.lzh")));
        // Testing has to fail only where the data or header is damaged. The other rows hold sound
        // members that go wrong only when written to a particular place, so no verdict is required
        // for them.
        if (!unsafe_name && !c.planted_link) EXPECT_NE(t.status, 0) << t.text;
    }
    for (const char* top : {"up.txt", "up2.txt", "through.txt", "abs.txt"}) EXPECT_FALSE(fs::exists(p(top))) << top;
}

}  // namespace

namespace {

// The command-line tool on the same library: exit status = error number, report on stdout
// (on stderr for p, whose stdout carries the data).
TEST(Tool, ShellCommands) {
    TempDir t;
    const std::string d = t.str();
    write_file(d + "/src/n.txt", sample_text(10000, 9));
    write_file(d + "/src/sub/m.txt", "m");
    const std::string tool = q(LZHTOOL_PATH), arc = q(d + "/o.lzh");
    struct Case {
        std::string args;
        int status;
        const char* output;
    };
    // The rows depend on their order: the first makes the archive that the others read, and x
    // fills the out folder compared below. Three members are n.txt, sub/ and sub/m.txt. The single
    // quotes around * keep the shell from expanding it.
    const Case cases[] = {
        {.args = "a -r2 -x1 -lh7 " + arc + " " + q(d + "/src/") + " '*'", .status = 0, .output = "3 members packed"},
        {.args = "l " + arc, .status = 0, .output = "-lh7-"},
        {.args = "t " + arc, .status = 0, .output = "3 of 3 members OK"},
        {.args = "x " + arc + " " + q(d + "/out/"), .status = 0, .output = "Extracted sub/m.txt"},
        {.args = "t " + arc + " nothing.txt", .status = 10, .output = "no member matches"},
        {.args = "w " + arc, .status = 1, .output = "unknown command w"},
        {.args = "x -q9 " + arc, .status = 1, .output = "unknown switch -q9"},
        {.args = "", .status = 1, .output = "usage: lzhtool"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(tool + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.args << "\n" << r.output;
    }
    EXPECT_EQ(tree(d + "/out"), tree(d + "/src"));
    // p: standard output carries exactly the member's bytes; the report goes to standard error.
    const std::string report = d + "/p-report.txt";
    // Inside the braces the 2> applies to the tool itself, so a redirection placed after the group
    // cannot bring the report back into the captured output.
    const RunResult p = run("{ " + tool + " p " + arc + " sub/m.txt 2>" + q(report) + "; }");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.output, "m");
    // The whole report is compared, so any additional line on standard error fails the test.
    EXPECT_EQ(read_file(report), "1 members printed\n");
}

}  // namespace
