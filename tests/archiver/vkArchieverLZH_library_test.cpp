// The archiver component with the real UNLHA32.DLL: a folder packed and unpacked again comes
// back whole, and a self-extracting program made by the component runs and extracts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "archiver/vkArchieverLZH.h"
#include "rtl/SysUtils.h"
#include "test_files.h"

namespace fs = std::filesystem;

using testkit::ReadFile;
using testkit::WriteFile;

namespace {

String U(const std::string& s) { return rtl::FromUtf8(s); }

// A folder as relative path -> content ("/" for a folder).
std::map<std::string, std::string> Tree(const fs::path& root) {
    // Paths are keyed relative to the root, so two trees in different places compare equal when
    // names, folders and file contents agree. Folders have entries of their own, which makes a
    // lost empty folder show up as a difference.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "/" : ReadFile(e.path());
    }
    return out;
}

class ArchiverLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        // The library and its self-extractor stub sit in the program's folder.
        rtl::SetProgramFilePathForTesting(U(fs::path(UNLHA32_DLL_PATH).parent_path().string() + "/prog"));

        // The fixed seed gives the same bytes in each run, so a failure can be repeated. The noise
        // hardly compresses, while the 2000 lines below repeat after 37 and compress well; the
        // archive thus holds both kinds of data.
        std::mt19937 random(42);
        std::string noise(100000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the sample text\n";
        src_ = root_ / "src";
        WriteFile(src_ / "a.txt", text);
        WriteFile(src_ / "sub" / "noise.bin", noise);
        WriteFile(src_ / "sub" / "deeper" / "c.txt", "c\r\n");
        WriteFile(src_ / "sub" / "zero.txt", "");
        WriteFile(src_ / "名前.txt", "名前");
        // No file lies in this folder, so it comes back only if the archive stores folders
        // themselves.
        fs::create_directories(src_ / "empty");
    }
    void TearDown() override { rtl::SetProgramFilePathForTesting(u""); }

    // The order of these members matters: root_ is initialised from tmp_.path, so tmp_ has to be
    // declared first.
    testkit::TempDir tmp_{"archiver_library_test"};
    const fs::path root_ = tmp_.path;
    fs::path src_;
};

}  // namespace

TEST_F(ArchiverLibraryTest, PackAFolderAndUnpackIt) {
    TvkArchieverLZH archiver(nullptr);
    // rfind with position 0 is a test for the prefix. A component that failed to load answers with
    // an empty text, so this also shows that the real library was found; the next check wants
    // something after the five characters of the prefix.
    EXPECT_EQ(archiver.GetVersion().rfind(u"Ver. ", 0), 0u);
    EXPECT_GT(archiver.GetVersion().size(), 5u);

    const fs::path archive = root_ / "out" / "tree.lzh";
    fs::create_directories(archive.parent_path());
    String msg;
    ASSERT_TRUE(archiver.PackFiles(U(src_.string()), U(archive.string()), msg));
    // True from PackFiles says only that the library call came back, not that it succeeded, so the
    // archive is looked for separately and the library's own text is shown when it is absent.
    ASSERT_TRUE(fs::is_regular_file(archive)) << rtl::ToUtf8(msg);

    const fs::path dest = root_ / "dest";
    fs::create_directories(dest);
    ASSERT_TRUE(archiver.UnPackFiles(U(archive.string()), U(dest.string()), msg));
    EXPECT_EQ(Tree(dest), Tree(src_)) << rtl::ToUtf8(msg);
}

// Entries from different folders go in relative to their common folder and come out there.
TEST_F(ArchiverLibraryTest, PackAListAndUnpackIt) {
    TvkArchieverLZH archiver(nullptr);
    TStringList list;
    list.Add(U((src_ / "a.txt").string()));
    // The trailing delimiter marks the entry as a folder.
    list.Add(U((src_ / "sub" / "deeper").string()) + u"/");
    list.Add(U((src_ / "sub" / "noise.bin").string()));
    const fs::path archive = root_ / "list.lzh";
    String msg;
    ASSERT_TRUE(archiver.PackFiles(list, U(archive.string()), msg));
    // PackFiles rewrites the caller's list in place: with src_ as the common folder, the entry
    // keeps only the part below it, along with its delimiter.
    EXPECT_EQ(list[1], u"sub/deeper/");

    const fs::path dest = root_ / "dest";
    // Unlike in the test above, the destination has not been created beforehand.
    ASSERT_TRUE(archiver.UnPackFiles(U(archive.string()), U(dest.string()) + u"/", msg));
    EXPECT_EQ(ReadFile(dest / "a.txt"), ReadFile(src_ / "a.txt")) << rtl::ToUtf8(msg);
    EXPECT_EQ(ReadFile(dest / "sub" / "deeper" / "c.txt"), "c\r\n");
    EXPECT_EQ(ReadFile(dest / "sub" / "noise.bin"), ReadFile(src_ / "sub" / "noise.bin"));
    // This file lies beside noise.bin but was not listed, so its absence shows that naming one
    // file of a folder does not pull in the rest.
    EXPECT_FALSE(fs::exists(dest / "sub" / "zero.txt"));
}

// The program extracts into the folder it runs in and then runs the auto-run file.
TEST_F(ArchiverLibraryTest, SelfExtractingProgramRuns) {
    // The script writes to a relative path, so the place where ran.txt turns up tells which folder
    // it ran in.
    WriteFile(src_ / "run.sh", "#!/bin/sh\necho ran > ran.txt\n");
    fs::permissions(src_ / "run.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    TvkArchieverLZH archiver(nullptr);
    const fs::path work = root_ / "work";
    fs::create_directories(work);
    const fs::path archive = work / "bundle.lzh";
    String msg;
    ASSERT_TRUE(archiver.PackFiles(U(src_.string()), U(archive.string()), msg));
    // Only the last part of the destination counts: /elsewhere is ignored and setup.bin appears in
    // the archive's folder.
    ASSERT_TRUE(archiver.MakeSFX(U(archive.string()), u"/elsewhere/setup.bin", u"run.sh", msg));
    EXPECT_FALSE(fs::exists(work / "$"));
    const fs::path program = work / "setup.bin";
    ASSERT_TRUE(fs::is_regular_file(program)) << rtl::ToUtf8(msg);

    const fs::path target = root_ / "target";
    fs::create_directories(target);
    // The folder is changed in a child process, so the test's own current folder stays as it is.
    // The child leaves through _exit, which runs none of the exit handlers inherited from the test
    // program; 127 then fails the exit status check below.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(target.c_str()) != 0) _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(ReadFile(target / "ran.txt"), "ran\n");
    // The script made this file and src_ has none like it, so it has to go before the two trees
    // are compared.
    fs::remove(target / "ran.txt");
    EXPECT_EQ(Tree(target), Tree(src_));  // the control entry is not extracted

    // Without an auto-run file, and with the name taken from the archive.
    ASSERT_TRUE(archiver.MakeSFX(U(archive.string()), u"", u"", msg));
    EXPECT_TRUE(fs::is_regular_file(work / "bundle.EXE")) << rtl::ToUtf8(msg);
}

// The real library tells an LZH archive, also a damaged one, from a file that holds none.
TEST_F(ArchiverLibraryTest, NotAnArchiveTellsOtherFilesFromArchives) {
    TvkArchieverLZH archiver(nullptr);
    String msg;
    const fs::path archive = root_ / "out.lzh";
    ASSERT_TRUE(archiver.PackFiles(U((src_ / "a.txt").string()), U(archive.string()), msg));
    const std::string bytes = ReadFile(archive);
    // The row that cuts the archive to 40 bytes needs a longer archive to start from, or nothing
    // would be cut.
    ASSERT_GT(bytes.size(), 100u);
    struct Case {
        const char* name;
        std::string bytes;  // written as the file; "-": no file at all
        bool not_an_archive;
    };
    const Case cases[] = {
        {.name = "an archive", .bytes = bytes, .not_an_archive = false},
        {.name = "an archive cut short", .bytes = bytes.substr(0, 40), .not_an_archive = false},
        {.name = "an HTML page",
         .bytes = "<!DOCTYPE html>\n<html><body>Not Found</body></html>\n",
         .not_an_archive = true},
        {.name = "an empty file", .bytes = "", .not_an_archive = true},
        {.name = "a ZIP archive",
         .bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         .not_an_archive = true},
        {.name = "no file", .bytes = "-", .not_an_archive = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root_ / "check.lzh";
        // The file of the previous row is removed first; otherwise the row without a file would be
        // checked against old content.
        fs::remove(file);
        if (c.bytes != "-") WriteFile(file, c.bytes);
        EXPECT_EQ(archiver.NotAnArchive(U(file.string())), c.not_an_archive);
    }
}
