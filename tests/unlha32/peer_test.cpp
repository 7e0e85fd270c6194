// Other LZH readers accept what we write: each method's archive of one folder tree (empty,
// one-byte, 64 KiB + 1, multi-megabyte and incompressible files, nested folders, many members,
// Japanese and other UTF-8 names; once more with UTF-16 name headers beside them) passes each
// reader's test or listing, and each reader extracts byte-identical files. A reader that is not installed is skipped with the reason.
#include <gtest/gtest.h>

#include <memory>

#include "charset.h"
#include "lzh_test_util.h"
#include "ops.h"

namespace {

using namespace lzhtest;

struct Method {
    const char* name;        // as the listing shows it
    const char* option;      // the packing switch
    const char* extra = "";  // another packing switch, or ""
    std::string tag() const { return std::string(option) + extra; }
};
// The last one also writes every name as a UTF-16 name header beside the UTF-8 one.
const Method kMethods[] = {{.name = "-lh5-", .option = "-lh5"},
                           {.name = "-lh6-", .option = "-lh6"},
                           {.name = "-lh7-", .option = "-lh7"},
                           {.name = "-lh0-", .option = "-z"},
                           {.name = "-lh5-", .option = "-lh5", .extra = "-ju1"}};

const char* const kJapanese =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt";  // 日本語のファイル.txt
const char* const kAccented =
    "\xc3\xbc"
    "n"
    "\xc3\xaf"
    "c"
    "\xc3\xb6"
    "d"
    "\xc3\xa9"
    "-"
    "\xc3\x9f"
    ".txt";  // ünïcödé-ß.txt

class Peers : public ::testing::TestWithParam<const char*> {
protected:
    static std::unique_ptr<TempDir> dir;
    static std::string src() { return dir->str() + "/src"; }
    static std::string archive(const Method& m) { return dir->str() + "/tree" + m.tag() + ".lzh"; }
    static std::size_t files;

    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        const std::string s = src() + "/";
        write_file(s + "empty.txt", "");
        write_file(s + "one.bin", "x");
        write_file(s + "64k1.txt", sample_text(65537, 1));
        write_file(s + "big.txt", sample_text(3 * 1024 * 1024 + 17, 2));
        write_file(s + "random.bin", random_bytes(100000, 3));
        write_file(s + "a/b/c/deep.txt", sample_text(5000, 4));
        fs::create_directories(s + "a/empty-folder");
        for (int i = 0; i < 150; ++i)
            write_file(s + "many/m" + std::to_string(1000 + i) + ".txt", sample_text(i * 7 + 1, 10 + i));
        write_file(s + kJapanese, sample_text(3000, 5));
        write_file(s + kAccented, sample_text(300, 6));
        files = tree(src()).size();
        for (const auto& m : kMethods) {
            lzh::Report r;
            std::vector<std::string> args = {"a", "-r2", "-x1", m.option, archive(m), src() + "/", "*"};
            if (*m.extra) args.insert(args.begin() + 1, m.extra);
            const int st = lzh::run_arguments(args, r);
            ASSERT_EQ(st, 0) << r.text;
        }
    }
    static void TearDownTestSuite() { dir.reset(); }
};
std::unique_ptr<TempDir> Peers::dir;
std::size_t Peers::files = 0;

// The archives really hold the method they were asked for (small and incompressible files may
// be stored, folders are -lhd-).
TEST_F(Peers, ArchivesUseTheirMethod) {
    for (const auto& m : kMethods) {
        lzh::Report r;
        ASSERT_EQ(lzh::run_arguments({"l", archive(m)}, r), 0) << r.text;
        EXPECT_NE(r.text.find(std::string(m.name) + "      3145745"), std::string::npos) << m.name << "\n" << r.text;
        EXPECT_NE(r.text.find("-lhd-"), std::string::npos);
        if (std::string(m.name) != "-lh0-") EXPECT_NE(r.text.find("-lh0-       100000"), std::string::npos) << r.text;
    }
}

// jlha shows the stored name bytes as Latin-1 characters: turn its names back into those bytes.
std::string from_latin1_view(const std::string& name) {
    bool exact = true;
    std::string bytes = lzh::convert(name, "UTF-8", "ISO-8859-1", &exact);
    return exact ? bytes : name;
}

TEST_P(Peers, TestsAndExtractsIdentically) {
    const std::string peer = GetParam();
    if (!have_tool(peer)) GTEST_SKIP() << peer << " is not installed";
    const auto want = tree(src());
    for (const auto& m : kMethods) {
        SCOPED_TRACE(std::string(peer) + " " + m.tag());
        const std::string a = q(archive(m));
        // Names are UTF-8: the readers run in a UTF-8 locale.
        auto run = [](const std::string& cmd) { return lzhtest::run("export LC_ALL=C.UTF-8; " + cmd); };
        // Test (or list) the archive.
        RunResult t;
        if (peer == "lhasa") t = run("lhasa t " + a);
        else if (peer == "7z") t = run("7z t " + a);
        else if (peer == "bsdtar") t = run("bsdtar -tvf " + a);
        else t = run("jlha t " + a);
        EXPECT_EQ(t.status, 0) << t.output.substr(t.output.size() > 2000 ? t.output.size() - 2000 : 0);
        if (peer == "7z") EXPECT_NE(t.output.find("Everything is Ok"), std::string::npos) << t.output.substr(0, 2000);
        if (peer == "jlha") {
            // jlha exits 0 whatever happens: every file must be reported as tested, nothing else.
            std::size_t tested = 0;
            for (std::size_t at = 0; (at = t.output.find("- Tested", at)) != std::string::npos; ++at) ++tested;
            EXPECT_EQ(tested, files) << t.output.substr(0, 2000);
            for (const char* bad : {"rror", "xception", "CRC", "rejected"})
                EXPECT_EQ(t.output.find(bad), std::string::npos) << bad << " in " << t.output.substr(0, 2000);
        }
        if (peer == "lhasa" || peer == "bsdtar")
            for (const auto& f : want) {
                std::string shown = f.first;
                if (peer == "lhasa")  // it prints every byte outside ASCII as '?'
                    for (char& ch : shown)
                        if (static_cast<unsigned char>(ch) >= 0x80) ch = '?';
                const std::string line = peer == "lhasa" ? shown + "\t- Tested" : " " + shown + "\n";
                EXPECT_NE(t.output.find(line), std::string::npos) << f.first << " not in the output";
            }

        // Extract and compare.
        const std::string out = dir->str() + "/x-" + peer + m.tag();
        fs::create_directories(out);
        RunResult x;
        if (peer == "lhasa") x = run("cd " + q(out) + " && lhasa xf " + a);
        else if (peer == "7z") x = run("7z x -y -o" + q(out) + " " + a);
        else if (peer == "bsdtar") x = run("bsdtar -xf " + a + " -C " + q(out));
        else x = run("cd " + q(out) + " && jlha x " + a);
        EXPECT_EQ(x.status, 0) << x.output.substr(0, 2000);
        auto got = tree(out);
        if (peer == "jlha") {
            for (auto& f : got) f.first = from_latin1_view(f.first);
            std::sort(got.begin(), got.end());
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first);
            EXPECT_TRUE(got[i].second == want[i].second) << want[i].first << " differs";
        }
        EXPECT_TRUE(fs::is_directory(out + "/a/empty-folder")) << "empty folder not extracted";
        fs::remove_all(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, Peers, ::testing::Values("lhasa", "7z", "bsdtar", "jlha"), [](const auto& info) {
    return std::string(info.param == std::string("7z") ? "sevenzip" : info.param);
});

}  // namespace
