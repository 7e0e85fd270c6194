// The removal of a folder with everything below it, on real folders: any depth with few files
// open, folders without access rights, links removed and never followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "rtl/Fd.h"
#include "rtl/LeftFiles.h"

#include "test_files.h"

namespace fs = std::filesystem;
using testkit::NamesIn;
using testkit::ReadFile;
using testkit::WriteFile;

namespace {

// A chain of `depth` folders "d" below `top`, with a file at the bottom, made one level at a
// time (the whole path would be longer than a path may be).
void MakeDeepTree(const fs::path& top, int depth) {
    rtl::TFd current(open(top.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(current.Valid());
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(mkdirat(current.Get(), "d", 0700), 0) << level;
        current = rtl::TFd(openat(current.Get(), "d", O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(current.Valid()) << level;
    }
    const rtl::TFd file(openat(current.Get(), "bottom.txt", O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(file.Valid());
}

struct RemoveTreeCase {
    const char* name;
    // Makes what is removed, as `removed` inside the folder of the test; `outside` is beside it.
    std::function<void(const fs::path& removed, const fs::path& outside)> make;
};
void PrintTo(const RemoveTreeCase& c, std::ostream* os) { *os << c.name; }

class RemoveTree : public ::testing::TestWithParam<RemoveTreeCase> {};

// The name goes with everything below it, under a limit of open files far below the depth; what
// links point to, beside it, stays as it was.
TEST_P(RemoveTree, TheNameGoesAndNothingOutsideIsTouched) {
    testkit::TempDir dir("left_files_test");
    const fs::path outside = dir.path / "outside";
    WriteFile(outside / "kept.txt", "kept");
    GetParam().make(dir.path / "removed", outside);
    const fs::perms outside_mode = fs::status(outside).permissions();
    const fs::perms kept_mode = fs::status(outside / "kept.txt").permissions();
    const rtl::TFd folder(open(dir.path.c_str(), O_PATH | O_DIRECTORY));
    ASSERT_TRUE(folder.Valid());
    {
        const testkit::OpenFileLimit limit(64);
        EXPECT_TRUE(rtl::RemoveTree(folder.Get(), "removed"));
    }
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"outside"});
    EXPECT_EQ(NamesIn(outside), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(ReadFile(outside / "kept.txt"), "kept");
    EXPECT_EQ(fs::status(outside).permissions(), outside_mode);
    EXPECT_EQ(fs::status(outside / "kept.txt").permissions(), kept_mode);
}

INSTANTIATE_TEST_SUITE_P(
    LeftFiles, RemoveTree,
    ::testing::Values(RemoveTreeCase{"AFile", [](const fs::path& r, const fs::path&) { WriteFile(r, "a file"); }},
                      RemoveTreeCase{"ALinkToAFolder",
                                     [](const fs::path& r, const fs::path& o) { fs::create_directory_symlink(o, r); }},
                      RemoveTreeCase{"TwoThousandLevels",
                                     [](const fs::path& r, const fs::path&) {
                                         fs::create_directory(r);
                                         MakeDeepTree(r, 2000);
                                     }},
                      RemoveTreeCase{"WideAndDeepWithLinksInside",
                                     [](const fs::path& r, const fs::path& o) {
                                         for (const char* sub : {"a/b/c", "a/e", "f/g"})
                                             fs::create_directories(r / sub);
                                         for (const char* file : {"a/1", "a/b/2", "a/b/c/3", "f/g/4", "5"})
                                             WriteFile(r / file, file);
                                         fs::create_directory_symlink(o, r / "a" / "b" / "outside");
                                         fs::create_symlink(o / "kept.txt", r / "f" / "kept");
                                         fs::create_symlink("/nowhere", r / "dangling");
                                     }},
                      RemoveTreeCase{"FoldersWithoutAccessRights",
                                     [](const fs::path& r, const fs::path&) {
                                         fs::create_directories(r / "closed" / "inner");
                                         WriteFile(r / "closed" / "inner" / "x", "x");
                                         WriteFile(r / "closed" / "y", "y");
                                         fs::permissions(r / "closed" / "inner", fs::perms::none);
                                         fs::permissions(r / "closed", fs::perms::owner_read);
                                         fs::permissions(r, fs::perms::none);
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
