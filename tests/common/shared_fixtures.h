// For tests: the shared real-data fixtures (the LZH corpus, the whole postal register), read in
// place from the folder SHARED_FIXTURES_DIR names. A test that needs them skips when they are
// absent, with a message that names the folder; every test skipped for want of the folder gives
// the same message, so the test command's summary counts them under one reason.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef SHARED_FIXTURES_DIR
#error "SHARED_FIXTURES_DIR must name the folder of the shared fixtures"
#endif

namespace testkit::fixtures {

// The folder itself, without the ".." of its default place beside the checkout.
inline std::filesystem::path Root() { return std::filesystem::path(SHARED_FIXTURES_DIR).lexically_normal(); }

// Why a test that needs `entry` (a path inside the folder) cannot run; empty when it is there.
inline std::string Missing(const std::filesystem::path& entry) {
    std::error_code ec;
    if (std::filesystem::exists(Root() / entry, ec)) return {};
    if (!std::filesystem::is_directory(Root(), ec))
        return "needs the shared fixtures folder " + Root().string() + ", which is absent";
    return "needs " + (Root() / entry).string() + " of the shared fixtures, which is absent";
}

}  // namespace testkit::fixtures

// Skips the calling test when `entry` (such as "lzh-corpus/INVENTORY.md") is not in the folder.
#define SKIP_WITHOUT_SHARED_FIXTURES(entry)                                                      \
    if (const std::string why_missing = testkit::fixtures::Missing(entry); !why_missing.empty()) \
    GTEST_SKIP() << why_missing
