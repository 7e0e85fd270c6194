// Member headers in forms that other archivers write and other readers accept: each row an
// archive built here byte by byte, read with l, t and x as a user runs them.
#include <gtest/gtest.h>

#include "codec.h"
#include "lzh_test_util.h"
#include "ops.h"

namespace {

using namespace lzhtest;

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// One level-0 member: the base header up to the name, then `after_name` (the data CRC and any
// extension, as much of them as the row wants), the size byte and checksum made to fit, then
// the data.
std::string level0(const char* method, const std::string& name, const std::string& data,
                   const std::string& after_name) {
    std::string base = std::string(method, 5) + le32(static_cast<std::uint32_t>(data.size())) +
                       le32(static_cast<std::uint32_t>(data.size())) + le32(0x5A210000) + "\x20" + '\0' +
                       static_cast<char>(name.size()) + name + after_name;
    unsigned sum = 0;
    for (unsigned char c : base) sum += c;
    return std::string(1, static_cast<char>(base.size())) + static_cast<char>(sum & 0xFF) + base + data;
}

std::string crc_of(const std::string& data) {
    return le16(lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The Unix extension after the CRC: 'U', 0, time, mode, uid, gid.
std::string unix_ext(std::uint32_t mode) {
    return "U" + std::string(1, '\0') + le32(1700000000) + le16(mode) + le32(0);
}

// A sound member every row ends with, so that each shows whether reading goes on after its own.
std::string after() { return level0("-lh0-", "b.txt", "bee", crc_of("bee")); }

struct Expect {
    int status;
    std::vector<std::string> present, absent;  // in the report
};

struct HeaderRow {
    const char* name;
    std::string archive;
    Expect l, t, x;
    std::vector<std::pair<std::string, std::string>> extracted;  // path, content
};

class HeaderForms : public testing::TestWithParam<HeaderRow> {};

TEST_P(HeaderForms, ListTestAndExtract) {
    const HeaderRow& row = GetParam();
    TempDir tmp;
    const std::string arc = tmp.str() + "/a.lzh", dest = tmp.str() + "/out/";
    write_file(arc, row.archive);
    const std::pair<const char*, const Expect*> commands[] = {{"l", &row.l}, {"t", &row.t}, {"x", &row.x}};
    for (const auto& [command, want] : commands) {
        SCOPED_TRACE(command);
        lzh::Report r;
        std::vector<std::string> args = {command, arc};
        if (*command == 'x') args.push_back(dest);
        EXPECT_EQ(lzh::run_arguments(args, r), want->status) << r.text;
        for (const auto& s : want->present) EXPECT_NE(r.text.find(s), std::string::npos) << s << "\n" << r.text;
        for (const auto& s : want->absent) EXPECT_EQ(r.text.find(s), std::string::npos) << s << "\n" << r.text;
    }
    EXPECT_EQ(tree(dest), row.extracted);
}

const HeaderRow kHeaderRows[] = {
    {.name = "EndsRightAfterItsName",
     .archive = level0("-lh0-", "a.txt", "no crc here", "") + after() + '\0',
     .l = {.present = {" ----  0  - a.txt\n", " b.txt\n", "2 members, 14 bytes"}},
     .t = {.present = {"OK        a.txt\n", "2 of 2 members OK"}},
     .x = {.present = {"2 of 2 members extracted"}},
     .extracted = {{"a.txt", "no crc here"}, {"b.txt", "bee"}}},
    {.name = "OneByteOfItsCrc",
     .archive = level0("-lh0-", "a.txt", "half a crc", crc_of("half a crc").substr(0, 1)) + after() + '\0',
     .l = {.status = 4, .present = {"header too short for its name"}, .absent = {"b.txt"}},
     .t = {.status = 4, .present = {"header too short for its name", "0 of 0 members OK"}},
     .x = {.status = 4, .present = {"header too short for its name"}},
     .extracted = {}},
    {.name = "LinkWithoutTarget",
     .archive = level0("-lhd-", "lnk", "", le16(0) + unix_ext(0120777)) + after() + '\0',
     .l = {.present = {" lnk [damaged: symbolic link without a target]\n", " b.txt\n"}, .absent = {"->"}},
     .t = {.status = 4,
           .present = {"Error     lnk: symbolic link without a target\n", "OK        b.txt\n", "1 of 2 members OK"}},
     .x = {.status = 4,
           .present = {"Error     lnk: symbolic link without a target (skipped)\n", "Extracted b.txt\n",
                       "1 of 2 members extracted to", "1 failed"}},
     .extracted = {{"b.txt", "bee"}}},
    {.name = "LinkWithTarget",
     .archive = level0("-lhd-", "lnk|b.txt", "", le16(0) + unix_ext(0120777)) + after() + '\0',
     .l = {.present = {" lnk -> b.txt\n"}, .absent = {"damaged"}},
     .t = {.present = {"OK        lnk\n", "2 of 2 members OK"}},
     .x = {.status = 9, .present = {"Skipped   lnk (symbolic link to b.txt not created)", "Extracted b.txt\n"}},
     .extracted = {{"b.txt", "bee"}}},
};

INSTANTIATE_TEST_SUITE_P(Headers, HeaderForms, testing::ValuesIn(kHeaderRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
