// Member names read as the archiver that wrote them meant them: the UTF-16 name headers, the
// 8-bit names by the OS id of their header, and the switch that names their encoding.
#include <gtest/gtest.h>

#include <cstring>

#include "codec.h"
#include "lzh_test_util.h"
#include "ops.h"

namespace {

using namespace lzhtest;

// The initializer list makes a string of exactly two bytes, low byte first, so zero bytes are kept
// where a C string would end at them. Bits above the low 16 are dropped: 26 gives 1A 00.
std::string le16(std::size_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Each code unit goes out low byte first with no terminator or byte order mark. A character above
// U+FFFF stays a surrogate pair: U+1F600 is D83D DE00, written 3D D8 00 DE.
std::string utf16(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += le16(c);
    return out;
}

// One extended header. In the archive it takes payload.size() + 3 bytes: the type byte, the
// payload and the two-byte size of the header that follows.
struct Ext {
    std::uint8_t type;
    std::string payload;
};

// One -lh0- member holding "data" with a level-1 or level-2 header as other archivers write
// it: the 8-bit name bytes as given, the OS id, and extended headers.
std::string raw_member(int level, char os, const std::string& name8, const std::vector<Ext>& exts) {
    const std::string data = "data";
    const std::uint16_t crc = lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::string h;
    if (level == 1) {
        std::string ext_bytes;
        // The headers form a chain: each ends with the size of the next one, and 0 ends the chain.
        // The size of the first stands at the end of the base header.
        for (std::size_t i = 0; i < exts.size(); ++i) {
            ext_bytes += static_cast<char>(exts[i].type) + exts[i].payload;
            ext_bytes += le16(i + 1 < exts.size() ? exts[i + 1].payload.size() + 3 : 0);
        }
        // At level 1 the packed size counts the extended headers as well as the data. With one
        // 10-byte payload the chain takes 13 bytes, so the field holds 4 + 13 = 17, while the
        // original size stays 4.
        std::string base = "-lh0-" + le32(static_cast<std::uint32_t>(data.size() + ext_bytes.size())) +
                           le32(static_cast<std::uint32_t>(data.size())) + le32(0x57710000) + "\x20\x01";
        // The name length is a single byte, and so is the size of the whole base header, which is
        // 25 bytes plus the name. The name can therefore be at most 230 bytes long.
        base += static_cast<char>(name8.size()) + name8 + le16(crc) + os +
                le16(exts.empty() ? 0 : exts[0].payload.size() + 3);
        // The checksum is the low byte of the sum over the base header. The two bytes put in front
        // of it, size and checksum, are left out of both values, and so are the extended headers.
        unsigned sum = 0;
        for (unsigned char c : base) sum += c;
        h = std::string(1, static_cast<char>(base.size())) + static_cast<char>(sum & 0xFF) + base + ext_bytes;
    } else {
        // The 0x00 header comes first with two zero bytes that hold the place of the header CRC,
        // which can be computed only once the rest is built.
        std::vector<Ext> all = {{0x00, std::string(2, '\0')}};
        // Without an 8-bit name there is no 0x01 header at all, so such a case must bring its name
        // in `exts`.
        if (!name8.empty()) all.push_back({0x01, name8});
        all.insert(all.end(), exts.begin(), exts.end());
        // 26 is the fixed part, from the size field through the size of the first extended header.
        // With the name "a.txt" and a 3-byte folder payload the total is 26 + 5 + 8 + 6 = 45.
        std::size_t total = 26;
        for (const auto& x : all) total += x.payload.size() + 3;
        // The total is stored low byte first, and a member that began with a 0 byte would look
        // like the end of the archive. A filler header of 2 + 3 bytes moves the total off the
        // multiple of 256.
        if ((total & 0xFF) == 0) {
            all.push_back({0x40, std::string("\x20\x00", 2)});
            total += 5;
        }
        h = le16(total) + "-lh0-" + le32(static_cast<std::uint32_t>(data.size())) +
            le32(static_cast<std::uint32_t>(data.size())) + le32(1700000000) + "\x20\x02" + le16(crc) + os +
            le16(all[0].payload.size() + 3);
        for (std::size_t i = 0; i < all.size(); ++i)
            h += static_cast<char>(all[i].type) + all[i].payload +
                 le16(i + 1 < all.size() ? all[i + 1].payload.size() + 3 : 0);
        // The CRC covers the complete header while its own field is still zero, so it has to be
        // taken before the bytes are patched in. Offset 26 holds the type byte of the 0x00 header,
        // hence 27 and 28 for the value, low byte first.
        const std::uint16_t hc = lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(h.data()), h.size());
        h[27] = static_cast<char>(hc & 0xFF);
        h[28] = static_cast<char>(hc >> 8);
    }
    // The stored data follows the header as it is. The end mark is not included: callers append a
    // NUL byte to make a whole archive.
    return h + data;
}

// Each case is built into an archive of its own, extracted and then listed, so that both commands
// must agree on the decoded name.
TEST(Names, DecodedAsTheirArchiverMeantThem) {
    struct Case {
        const char* what;
        int level;
        char os;
        std::string name8;  // 8-bit name field (level 1: the whole path)
        std::vector<Ext> exts;
        const char* switches;  // extra switches for x and l
        std::string want;      // the path extracted, UTF-8
    };
    // In the UTF-16 folder header the unit FFFF ends each path component, as the byte FF does in
    // the 8-bit folder header 0x02.
    const std::string dir_u16 = utf16(u"フォルダ") + "\xff\xff" + utf16(u"下") + "\xff\xff";
    // Some names are chosen for their bytes. In "caf\x82.txt" 0x82 could start a Shift_JIS pair,
    // but '.' cannot finish one, so code page 437 applies and gives é. The second byte of 表 is
    // 0x5C, a backslash, which must not split the folder. The unpaired surrogate becomes U+FFFD,
    // EF BF BD in UTF-8. The literal before "ch.txt" is split because the hex escape would
    // otherwise take in the 'c'.
    const std::vector<Case> cases = {
        {.what = "level 1, MS-DOS, Shift_JIS",
         .level = 1,
         .os = 'M',
         .name8 = "\x93\xfa\x96\x7b.txt",
         .switches = "",
         .want = "日本.txt"},
        {.what = "level 1, MS-DOS, not Shift_JIS: code page 437",
         .level = 1,
         .os = 'M',
         .name8 = "caf\x82.txt",
         .switches = "",
         .want = "café.txt"},
        {.what = "level 1, MS-DOS, a folder in the name",
         .level = 1,
         .os = 'M',
         .name8 = "\x83\x74\x83\x48\\sub\\\x82\xa0.txt",
         .switches = "",
         .want = "フォ/sub/あ.txt"},
        {.what = "level 2, Windows NT, Shift_JIS folder header",
         .level = 2,
         .os = 'W',
         .name8 = "a.txt",
         .exts = {{.type = 0x02, .payload = "\x95\x5c\xff"}},
         .switches = "",
         .want = "表/a.txt"},
        {.what = "level 1, Human68k, Shift_JIS",
         .level = 1,
         .os = 'H',
         .name8 = "\x83\x65\x83\x58\x83\x67.x",
         .switches = "",
         .want = "テスト.x"},
        {.what = "level 1, Amiga, Latin-1",
         .level = 1,
         .os = 'A',
         .name8 = "espa\xf1ol.ct",
         .switches = "",
         .want = "español.ct"},
        {.what = "level 2, Amiga, Latin-1 folder",
         .level = 2,
         .os = 'A',
         .name8 = "x",
         .exts = {{.type = 0x02, .payload = "d\xe9j\xe0\xff"}},
         .switches = "",
         .want = "déjà/x"},
        {.what = "level 1, Macintosh, Mac Roman",
         .level = 1,
         .os = 'm',
         .name8 = "r\x8esum\x8e",
         .switches = "",
         .want = "résumé"},
        {.what = "level 2, Macintosh, UTF-8",
         .level = 2,
         .os = 'm',
         .name8 = "r\xc3\xa9sum\xc3\xa9",
         .switches = "",
         .want = "résumé"},
        {.what = "level 2, Unix, UTF-8",
         .level = 2,
         .os = 'U',
         .name8 = "日本語.txt",
         .switches = "",
         .want = "日本語.txt"},
        {.what = "level 2, Unix, Shift_JIS",
         .level = 2,
         .os = 'U',
         .name8 = "\x93\xfa\x96\x7b.txt",
         .switches = "",
         .want = "日本.txt"},
        {.what = "level 2, Unix, neither: Latin-1",
         .level = 2,
         .os = 'U',
         .name8 = "caf\xe9",
         .switches = "",
         .want = "café"},
        {.what = "level 1, unknown system, UTF-8",
         .level = 1,
         .os = '\0',
         .name8 = "na\xc3\xafve",
         .switches = "",
         .want = "naïve"},
        {.what = "level 2, UTF-16 name and folder headers only",
         .level = 2,
         .os = 'W',
         .name8 = "",
         .exts = {{.type = 0x44, .payload = utf16(u"名前.txt")}, {.type = 0x45, .payload = dir_u16}},
         .switches = "",
         .want = "フォルダ/下/名前.txt"},
        {.what = "level 2, UTF-16 headers beside 8-bit names",
         .level = 2,
         .os = 'M',
         .name8 = "\x96\xbc.txt",
         .exts = {{.type = 0x02, .payload = "old\xff"},
                  {.type = 0x44, .payload = utf16(u"Ünïcode.txt")},
                  {.type = 0x45, .payload = utf16(u"new") + "\xff\xff"}},
         .switches = "",
         .want = "new/Ünïcode.txt"},
        {.what = "level 1, UTF-16 name header, folder from the 8-bit name",
         .level = 1,
         .os = 'M',
         .name8 = "dir\\x.txt",
         .exts = {{.type = 0x44, .payload = utf16(u"ω.txt")}},
         .switches = "",
         .want = "dir/ω.txt"},
        {.what = "a surrogate pair",
         .level = 2,
         .os = 'U',
         .name8 = "",
         .exts = {{.type = 0x44, .payload = utf16(u"\U0001F600.txt")}},
         .switches = "",
         .want = "\U0001F600.txt"},
        {.what = "an unpaired surrogate",
         .level = 2,
         .os = 'U',
         .name8 = "",
         .exts = {{.type = 0x44, .payload = std::string("\x3d\xd8", 2) + utf16(u"x")}},
         .switches = "",
         .want = "\xef\xbf\xbdx"},
        {.what = "the switch overrides the rule",
         .level = 2,
         .os = 'A',
         .name8 = "\xe8\xe9"
                  "ch.txt",
         .switches = "-jcISO-8859-2",
         .want = "čéch.txt"},
        {.what = "the switch leaves UTF-16 headers alone",
         .level = 1,
         .os = 'M',
         .name8 = "caf\x82.txt",
         .exts = {{.type = 0x44, .payload = utf16(u"tête.txt")}},
         .switches = "-jcISO-8859-2",
         .want = "tête.txt"},
    };
    TempDir t;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string arc = t.str() + "/n" + std::to_string(n) + ".lzh";
        // The counter moves on only here, after the archive name has used it, so both paths of a
        // case share a number and no case finds files of an earlier one.
        const std::string dest = t.str() + "/out" + std::to_string(n++) + "/";
        write_file(arc, raw_member(c.level, c.os, c.name8, c.exts) + '\0');
        lzh::Report x;
        std::vector<std::string> args = {"x", arc, dest};
        // Switches go right after the command letter, before the archive name. An empty string is
        // left out rather than passed as an argument.
        if (*c.switches) args.insert(args.begin() + 1, c.switches);
        EXPECT_EQ(lzh::run_arguments(args, x), 0) << x.text;
        const auto got = tree(dest);
        // This has to be an ASSERT, since got[0] is read next. A failure here also ends the test,
        // leaving the later cases unrun.
        ASSERT_EQ(got.size(), 1u) << x.text;
        EXPECT_EQ(got[0].first, c.want);
        EXPECT_EQ(got[0].second, "data");
        lzh::Report l;
        args = {"l", arc};
        if (*c.switches) args.insert(args.begin() + 1, c.switches);
        EXPECT_EQ(lzh::run_arguments(args, l), 0) << l.text;
        // The space before and the line end after pin the name down as the complete last column; a
        // longer path that merely ends in it would not match.
        EXPECT_NE(l.text.find(" " + c.want + "\n"), std::string::npos) << l.text;
    }
}

TEST(Names, UnknownEncodingIsAnError) {
    TempDir t;
    // The archive itself is sound and its name plain ASCII, so the error can only come from the
    // switch.
    write_file(t.str() + "/a.lzh", raw_member(2, 'U', "a.txt", {}) + '\0');
    for (const char* sw : {"-jcNO-SUCH-CODESET", "-jc"}) {
        lzh::Report r;
        EXPECT_EQ(lzh::run_arguments({"x", sw, t.str() + "/a.lzh", t.str() + "/o/"}, r), 1) << sw;
        EXPECT_NE(r.text.find("Error: "), std::string::npos) << r.text;
        EXPECT_NE(r.text.find(std::string(sw) == "-jc" ? "needs the name of an encoding"
                                                       : "unknown encoding NO-SUCH-CODESET"),
                  std::string::npos)
            << r.text;
        // The refusal must come before extraction starts: not even the destination folder may
        // exist afterwards.
        EXPECT_FALSE(fs::exists(t.str() + "/o"));
    }
}

// With -ju1 the names are written twice, as UTF-8 (0x01, 0x02) and as UTF-16 (0x44, 0x45), and
// read back the same.
TEST(Names, Utf16HeadersWrittenOnRequest) {
    TempDir t;
    write_file(t.str() + "/src/フォルダ/日本語.txt", "jp");
    write_file(t.str() + "/src/\U0001F600.txt", "emoji");
    lzh::Report a;
    // -r2 takes in the subfolders and -x1 keeps their paths in the names, so フォルダ is stored as a
    // folder and the trees can be compared below.
    ASSERT_EQ(lzh::run_arguments({"a", "-ju1", "-r2", "-x1", t.str() + "/w.lzh", t.str() + "/src/", "*"}, a), 0)
        << a.text;
    const std::string bytes = read_file(t.str() + "/w.lzh");
    // Searching for the type byte together with the name shows that the text stands at the start
    // of a 0x44 payload, not just somewhere in the file.
    EXPECT_NE(bytes.find("\x44" + utf16(u"日本語.txt")), std::string::npos);
    EXPECT_NE(bytes.find("\x45" + utf16(u"フォルダ") + "\xff\xff"), std::string::npos);
    EXPECT_NE(bytes.find("\x01"
                         "日本語.txt"),
              std::string::npos);
    // Here the name needs a surrogate pair, so this checks that the writer splits characters above
    // U+FFFF.
    EXPECT_NE(bytes.find("\x44" + utf16(u"\U0001F600.txt")), std::string::npos);
    lzh::Report x;
    ASSERT_EQ(lzh::run_arguments({"x", t.str() + "/w.lzh", t.str() + "/out/"}, x), 0) << x.text;
    // tree() returns sorted pairs of relative path and content, so this compares names and data at
    // once, whatever order the folders are read in.
    EXPECT_EQ(tree(t.str() + "/out"), tree(t.str() + "/src"));
    // Without the switch, no UTF-16 header.
    lzh::Report b;
    ASSERT_EQ(lzh::run_arguments({"a", "-r2", "-x1", t.str() + "/p.lzh", t.str() + "/src/", "*"}, b), 0) << b.text;
    // The same bytes that were found above must be missing here, which shows that -ju1 is what
    // adds them.
    EXPECT_EQ(read_file(t.str() + "/p.lzh").find("\x44" + utf16(u"日本語.txt")), std::string::npos);
}

}  // namespace
