// Extraction of one member from ZIP archives: archives of Python's zipfile, Info-ZIP and 7-Zip
// give back the list byte for byte; hostile and damaged archives write nothing anywhere, leave
// an earlier list as it was and name their cause; the postal service's own archive of the whole
// register extracts as unzip extracts it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rtl/BlockingCall.h"
#include "rtl/SysUtils.h"
#include "shared_fixtures.h"
#include "test_files.h"
#include "test_hooks.h"
#include "zipextract/ZipExtract.h"

namespace fs = std::filesystem;
using zipextract::ExtractMember;
using zipextract::TZipCause;
using zipextract::TZipResult;

using testkit::NamesIn;
using testkit::ReadFile;

namespace {

const std::string kList = "ADD_2604.CSV";
const std::string kEarlier = "earlier list\r\n";

String U(const std::string& s) { return rtl::FromUtf8(s); }

// Extracts with the output bound `limit` (0: the real one) while the process may not write a
// file past that bound at all: a write beyond it fails instead of reaching the disk.
TZipResult ExtractBounded(const fs::path& archive, const std::string& name, const fs::path& dest,
                          std::uint64_t limit = 0) {
    testkit::Hook output_limit(zipextract::SetOutputLimitForTesting, limit);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit bound = old;
    bound.rlim_cur = limit ? limit : zipextract::kOutputLimit;
    auto* old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &bound);
    TZipResult r = ExtractMember(U(archive.string()), U(name), U(dest.string()));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    return r;
}

class ZipExtractTest : public testing::Test {
protected:
    // The archives are written once, by the writers themselves.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/zip_extract_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        archives_ = tmpl;
        const std::string cmd = "python3 '" MAKE_ARCHIVES_PY "' '" + archives_.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        payload_ = ReadFile(archives_ / "payload");
        ASSERT_GT(payload_.size(), 300000u);
    }
    static void TearDownTestSuite() { fs::remove_all(archives_); }

    // work/dest holds an earlier list; nothing else is in work/ or in the archives' outside/.
    void SetUp() override {
        fs::create_directory(dest_);
        PutEarlierList();
    }

    void PutEarlierList() {
        fs::remove_all(dest_ / kList);
        std::ofstream(dest_ / kList, std::ios::binary) << kEarlier;
    }

    // Nothing landed beside the destination, in the folder absolute names point to, or as a
    // temporary file; the list is `list`.
    void ExpectOnlyTheList(const std::string& list) {
        EXPECT_EQ(NamesIn(work_), std::vector<std::string>{"dest"});
        EXPECT_TRUE(fs::is_empty(archives_ / "outside"));
        EXPECT_EQ(NamesIn(dest_), std::vector<std::string>{kList});
        EXPECT_FALSE(fs::is_symlink(dest_ / kList));
        EXPECT_TRUE(ReadFile(dest_ / kList) == list) << "list of " << fs::file_size(dest_ / kList) << " bytes";
    }

    static fs::path archives_;
    static std::string payload_;
    testkit::TempDir work_folder_{"zip_extract_work"};
    const fs::path& work_ = work_folder_.path;
    const fs::path dest_ = work_ / "dest";
};

fs::path ZipExtractTest::archives_;
std::string ZipExtractTest::payload_;

}  // namespace

TEST_F(ZipExtractTest, ArchivesOfRealWritersGiveTheListBack) {
    struct Case {
        const char* archive;
        const char* asked;
    };
    const Case cases[] = {
        {"py_stored.zip", "ADD_2604.CSV"},
        {"py_deflated.zip", "ADD_2604.CSV"},  // beside other members and one in a folder
        {"py_stored_descriptor.zip", "ADD_2604.CSV"},
        {"py_deflated_descriptor.zip", "ADD_2604.CSV"},
        {"py_zip64.zip", "ADD_2604.CSV"},
        {"py_lower_case.zip", "ADD_2604.CSV"},   // stored as add_2604.csv
        {"infozip.zip", "add_2604.csv"},         // a folder and other files around it
        {"infozip_stream.zip", "ADD_2604.CSV"},  // streamed to a pipe: data descriptors
        {"infozip_zip64.zip", "ADD_2604.CSV"},
        {"7z.zip", "ADD_2604.CSV"},
        {"7z_stored.zip", "ADD_2604.CSV"},
        {"dotdot_and_list.zip", "ADD_2604.CSV"},       // ../x beside it stays unread
        {"longer_name_and_list.zip", "ADD_2604.CSV"},  // ADD_2604.CSV.bak before it
        {"entries_1000.zip", "ADD_2604.CSV"},          // as many entries as a directory may list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove(dest_ / kList);
        const TZipResult r = ExtractBounded(archives_ / c.archive, kList, dest_);
        EXPECT_EQ(r.Cause, TZipCause::None) << rtl::ToUtf8(r.Message);
        EXPECT_TRUE(r.Message.empty());
        ExpectOnlyTheList(payload_);
        // The list keeps the date the writer stored with it (the status bar shows that day).
        std::tm stored{};
        stored.tm_year = 2026 - 1900, stored.tm_mon = 3, stored.tm_mday = 30, stored.tm_hour = 12;
        stored.tm_isdst = -1;
        struct stat st {};
        ASSERT_EQ(stat((dest_ / kList).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, std::mktime(&stored));
    }
    // A new list gets the mode of a new file.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(dest_ / kList).permissions(), fs::perms(0666 & ~mask));
}

// A pump of the test's own in the window's: it counts the waits, and where told, abandons each
// (a close asked) as soon as it begins.
class TTestPump final : public rtl::TBlockingCallPump {
public:
    explicit TTestPump(bool abandon) : FAbandon(abandon) { rtl::SetBlockingCallPump(this); }
    ~TTestPump() { rtl::SetBlockingCallPump(nullptr); }
    void PumpUntil(const std::atomic<bool>& finished) override {
        ++Waits;
        if (FAbandon) rtl::AbandonBlockingCalls();
        while (!finished.load()) std::this_thread::yield();
    }
    void Wake() override {}
    int Waits = 0;

private:
    bool FAbandon;
};

// On the window's thread the extraction is a blocking call: the windows keep answering while it
// works. A close asked meanwhile stops it (a member that would inflate past the bound ends as
// abandoned, not as too large); asked before, it is not made; the earlier list stays either way.
TEST_F(ZipExtractTest, RunsAsABlockingCallThatACloseAbandons) {
    {
        TTestPump pump(false);
        ASSERT_TRUE(ExtractMember(U((archives_ / "py_deflated.zip").string()), U(kList), U(dest_.string())));
        EXPECT_EQ(pump.Waits, 1);
        ExpectOnlyTheList(payload_);
    }
    PutEarlierList();
    {
        TTestPump pump(true);
        const TZipResult r = ExtractMember(U((archives_ / "bomb_big.zip").string()), U(kList), U(dest_.string()));
        EXPECT_EQ(r.Cause, TZipCause::Abandoned) << rtl::ToUtf8(r.Message);
        EXPECT_EQ(pump.Waits, 1);
        const TZipResult before =
            ExtractMember(U((archives_ / "py_deflated.zip").string()), U(kList), U(dest_.string()));
        EXPECT_EQ(before.Cause, TZipCause::Abandoned);
        EXPECT_EQ(pump.Waits, 1) << "made although a close was asked";
        rtl::ResumeBlockingCalls();
    }
    ExpectOnlyTheList(kEarlier);
}

TEST_F(ZipExtractTest, AWholeMemberReplacesTheEarlierList) {
    ASSERT_TRUE(ExtractBounded(archives_ / "py_deflated.zip", kList, dest_));
    ExpectOnlyTheList(payload_);
}

TEST_F(ZipExtractTest, HostileAndDamagedArchivesLeaveTheEarlierList) {
    struct Case {
        const char* archive;
        std::uint64_t limit;  // 0: the real bound
        TZipCause cause;
        const char* says;  // part of the message
    };
    constexpr std::uint64_t kMiB = 1 << 20;
    const Case cases[] = {
        {.archive = "dotdot.zip", .limit = 0, .cause = TZipCause::NoSuchMember, .says = "no member named ADD_2604.CSV"},
        {.archive = "longer_name.zip",
         .limit = 0,
         .cause = TZipCause::NoSuchMember,
         .says = "no member named ADD_2604.CSV"},  // .bak, and one shorter
        {.archive = "entries_1001.zip",
         .limit = 0,
         .cause = TZipCause::Damaged,
         .says = "lists 1001 entries, more than 1000"},
        {.archive = "million_entries.zip",
         .limit = 0,
         .cause = TZipCause::Damaged,
         .says = "lists 1000000 entries, more than 1000"},
        {.archive = "directory_2mib.zip", .limit = 0, .cause = TZipCause::Damaged, .says = "bytes, more than 1048576"},
        {.archive = "absolute.zip", .limit = 0, .cause = TZipCause::NoSuchMember, .says = "no member named"},
        {.archive = "folder_part.zip", .limit = 0, .cause = TZipCause::NoSuchMember, .says = "no member named"},
        {.archive = "symlink.zip", .limit = 0, .cause = TZipCause::NotARegularFile, .says = "not a file"},
        {.archive = "folder_entry.zip", .limit = 0, .cause = TZipCause::NotARegularFile, .says = "not a file"},
        {.archive = "twice.zip", .limit = 0, .cause = TZipCause::AmbiguousMember, .says = "more than one member"},
        {.archive = "encrypted_zipcrypto.zip", .limit = 0, .cause = TZipCause::Encrypted, .says = "encrypted"},
        {.archive = "encrypted_aes.zip", .limit = 0, .cause = TZipCause::Encrypted, .says = "encrypted"},
        {.archive = "bzip2.zip", .limit = 0, .cause = TZipCause::UnsupportedMethod, .says = "compression method 12"},
        {.archive = "bomb.zip", .limit = kMiB, .cause = TZipCause::TooLarge, .says = "the archive says 1000"},
        {.archive = "bomb_big.zip", .limit = 0, .cause = TZipCause::TooLarge, .says = "more than 268435456 bytes"},
        {.archive = "large.zip", .limit = kMiB, .cause = TZipCause::TooLarge, .says = "more than 1048576 bytes"},
        {.archive = "crc_deflated.zip", .limit = 0, .cause = TZipCause::CrcMismatch, .says = "CRC"},
        {.archive = "crc_stored.zip", .limit = 0, .cause = TZipCause::CrcMismatch, .says = "CRC"},
        {.archive = "truncated.zip", .limit = 0, .cause = TZipCause::NotAnArchive, .says = "Not a zip archive"},
        {.archive = "truncated_end.zip", .limit = 0, .cause = TZipCause::NotAnArchive, .says = "Not a zip archive"},
        {.archive = "cut_data.zip", .limit = 0, .cause = TZipCause::Damaged, .says = "Premature end of file"},
        {.archive = "page.zip", .limit = 0, .cause = TZipCause::NotAnArchive, .says = "Not a zip archive"},
        {.archive = "no_such_file.zip", .limit = 0, .cause = TZipCause::CannotOpen, .says = "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        PutEarlierList();
        const TZipResult r = ExtractBounded(archives_ / c.archive, kList, dest_, c.limit);
        EXPECT_EQ(r.Cause, c.cause) << rtl::ToUtf8(r.Message);
        EXPECT_NE(rtl::ToUtf8(r.Message).find(c.says), std::string::npos) << rtl::ToUtf8(r.Message);
        ExpectOnlyTheList(kEarlier);
    }
}

TEST_F(ZipExtractTest, TheNameAskedForAndTheDestinationAreChecked) {
    struct Case {
        const char* asked;
        const char* dest;  // relative to work/
        TZipCause cause;
    };
    const Case cases[] = {
        {.asked = "../ADD_2604.CSV", .dest = "dest", .cause = TZipCause::BadName},
        {.asked = "sub/ADD_2604.CSV", .dest = "dest", .cause = TZipCause::BadName},
        {.asked = "..", .dest = "dest", .cause = TZipCause::BadName},
        {.asked = "", .dest = "dest", .cause = TZipCause::BadName},
        {.asked = "ADD_2604.CSV", .dest = "missing", .cause = TZipCause::WriteFailed},
        {.asked = "ADD_2604.CSV",
         .dest = "dest/ADD_2604.CSV",
         .cause = TZipCause::WriteFailed},  // a file, not a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked + std::string(" into ") + c.dest);
        const TZipResult r = ExtractBounded(archives_ / "py_deflated.zip", c.asked, work_ / c.dest);
        EXPECT_EQ(r.Cause, c.cause) << rtl::ToUtf8(r.Message);
        EXPECT_FALSE(r.Message.empty());
        ExpectOnlyTheList(kEarlier);
    }
    // A folder where the list goes: the rename fails and the temporary file goes.
    fs::remove(dest_ / kList);
    fs::create_directory(dest_ / kList);
    std::ofstream(dest_ / kList / "inside", std::ios::binary) << "x";
    const TZipResult r = ExtractBounded(archives_ / "py_deflated.zip", kList, dest_);
    EXPECT_EQ(r.Cause, TZipCause::WriteFailed) << rtl::ToUtf8(r.Message);
    EXPECT_EQ(NamesIn(dest_), std::vector<std::string>{kList});
    EXPECT_EQ(NamesIn(dest_ / kList), std::vector<std::string>{"inside"});
}

TEST_F(ZipExtractTest, AnEarlierListThatIsALinkIsReplacedAndItsTargetKept) {
    const fs::path target = work_ / "target";
    std::ofstream(target, std::ios::binary) << "target\n";
    fs::remove(dest_ / kList);
    fs::create_symlink(target, dest_ / kList);
    ASSERT_TRUE(ExtractBounded(archives_ / "7z.zip", kList, dest_));
    EXPECT_FALSE(fs::is_symlink(dest_ / kList));
    EXPECT_TRUE(ReadFile(dest_ / kList) == payload_);
    EXPECT_EQ(ReadFile(target), "target\n");
}

TEST_F(ZipExtractTest, ThePostalServicesRegisterExtractsAsUnzipExtractsIt) {
    SKIP_WITHOUT_SHARED_FIXTURES("postal/ken_all.zip");
    const fs::path zip = testkit::fixtures::Root() / "postal" / "ken_all.zip";
    const fs::path expected = work_ / "unzip.csv";
    const std::string cmd = "unzip -p '" + zip.string() + "' KEN_ALL.CSV > '" + expected.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const TZipResult r = ExtractBounded(zip, "KEN_ALL.CSV", dest_);
    ASSERT_TRUE(r) << rtl::ToUtf8(r.Message);
    const std::string ours = ReadFile(dest_ / "KEN_ALL.CSV");
    EXPECT_EQ(ours.size(), 12371135u);
    EXPECT_TRUE(ours == ReadFile(expected));
    EXPECT_EQ(NamesIn(dest_), (std::vector<std::string>{kList, "KEN_ALL.CSV"}));
}
