// The reader against the real archive corpus: member names, sizes and CRCs as the reference
// decoder's header dumps give them, the first file's CRC-32 and length from the inventory, and
// clean failures for the archives that are broken on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "codec.h"
#include "lzh_test_util.h"
#include "ops.h"
#include "shared_fixtures.h"

namespace {

using namespace lzhtest;

// Root for three kinds of path built below: the table in INVENTORY.md, the archives under
// archives/, and the expected dumps under output/. An archive named "unlha32/lh2.lzh" in the table
// is opened as archives/unlha32/lh2.lzh and compared with output/unlha32/lh2.lzh-hdr.txt.
const fs::path kCorpus = fs::path(SHARED_FIXTURES_DIR) / "lzh-corpus";

// Archives that are not expected to read cleanly, and why. Everything else must read fully
// (data checks run for every method that the decoders support; the others are listed).
struct Exception {
    // Must equal the first cell of the inventory row character for character, folder included;
    // exception_for() compares the whole string.
    const char* archive;
    bool must_fail;  // true: reading must end with an error; false: a known gap, reported
    const char* reason;
};
const Exception kExceptions[] = {
    {.archive = "regression/truncated.lzh", .must_fail = true, .reason = "cut short on purpose"},
    {.archive = "unlha32/lh2.lzh", .must_fail = true, .reason = "-lh2- is not read by the reference decoder either"},
    {.archive = "unlha32/lh3.lzh", .must_fail = true, .reason = "-lh3- is not read by the reference decoder either"},
};

const Exception* exception_for(const std::string& a) {
    for (const auto& e : kExceptions)
        if (a == e.archive) return &e;
    return nullptr;
}

// One archive of the inventory table. The flag tells a row without a checksum from one whose
// CRC-32 or length is really 0, so crc32 and length count only while has_crc32 is true.
struct InventoryRow {
    std::string archive;
    bool has_crc32 = false;
    std::uint32_t crc32 = 0;
    std::uint64_t length = 0;
};

// Splits a table row at its bars and trims the spaces around each cell. The scan starts at 1 to
// step over the opening bar, and a cell is stored when its closing bar is met, so text after the
// last bar is dropped. "| a/b |  | c |" gives "a/b", "" and "c": blank cells are kept, because
// inventory() picks columns by position.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            std::size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
            // A blank cell has no first non-space character, and substr() would throw on npos, so
            // it is stored as an empty string.
            out.push_back(a == std::string::npos ? "" : cur.substr(a, b - a + 1));
            cur.clear();
        } else {
            cur.push_back(line[i]);
        }
    }
    return out;
}

// Returns no rows when the file cannot be opened, since getline() then fails at once; the corpus
// test guards against that with its minimum row count.
std::vector<InventoryRow> inventory() {
    std::vector<InventoryRow> rows;
    std::ifstream f(kCorpus / "INVENTORY.md");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("| ", 0) != 0) continue;
        auto c = cells(line);
        // Drops the heading, the separator and other tables: an archive row has at least 14 cells,
        // and its first one is a path with a slash that does not start in bold.
        if (c.size() < 14 || c[0].find('/') == std::string::npos || c[0].rfind("**", 0) == 0) continue;
        InventoryRow r;
        r.archive = c[0];
        const std::string& v = c[12];
        // The checksum cell counts when exactly eight lower-case hex digits stand before the
        // slash: "4e46f4a1/100" gives CRC 0x4e46f4a1 and length 100. Other text, such as a dash or
        // a remark, leaves has_crc32 false, and the archive is then checked without this
        // comparison.
        if (std::size_t slash = v.find('/');
            slash == 8 && v.find_first_not_of("0123456789abcdef/") == std::string::npos) {
            r.has_crc32 = true;
            r.crc32 = static_cast<std::uint32_t>(std::stoul(v.substr(0, slash), nullptr, 16));
            r.length = std::stoull(v.substr(slash + 1));
        }
        rows.push_back(r);
    }
    return rows;
}

struct DumpEntry {
    std::map<std::string, std::string> f;
};

// Parses "key: value" lines into one map per archive member, with a line "--" closing each member.
// Entries keep the order of the dump, which check_archive() relies on when it pairs them with the
// listing by index.
std::vector<DumpEntry> header_dump(const fs::path& p) {
    std::vector<DumpEntry> out;
    std::ifstream f(p);
    std::string line, last;
    DumpEntry cur;
    while (std::getline(f, line)) {
        if (line == "--") {
            out.push_back(cur);
            cur = {};
            // Without this, a stray line after the separator would be appended to a key of the
            // member just closed.
            last.clear();
            continue;
        }
        std::size_t colon = line.find(": ");
        // A key holds no space, escape or bell before its colon. In "path: a/b" the colon is at 4
        // and the first space at 5, so it is a new key; in "see also: x" the space at 3 comes
        // first, so the line continues the previous value.
        if (colon != std::string::npos && line.find_first_of(" \x1b\a") > colon) {
            cur.f[line.substr(0, colon)] = line.substr(colon + 2);
            last = line.substr(0, colon);
        } else if (!last.empty()) {
            cur.f[last] += "\n" + line;  // a value that holds a line break goes on
        }
    }
    // The last member may lack a closing "--"; the test for an empty map avoids adding an extra
    // entry when it has one.
    if (!cur.f.empty()) out.push_back(cur);
    return out;
}

// The comparison works one way: our "README.TXT" matches "readme.txt" from the dump, but our
// "readme.txt" does not match "README.TXT".
bool same_name(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    // The reference lower-cases names that are all upper case from MS-DOS-like systems.
    if (ours.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ours[i])) != theirs[i]) return false;
    return true;
}

// An -lh7- member with a level 1 header and a space as system id is a different format under the
// same name. It is called "-lk7-" here, both to agree with the dump and to ask can_decode() about
// the right decoder.
std::string effective_method(const lzh::Entry& e) {
    if (std::strcmp(e.method, "-lh7-") == 0 && e.level == 1 && e.os_id == ' ') return "-lk7-";
    return e.method;
}

// Running checksum and byte count of one member. put() is static so that it can be passed as a
// plain callback, with the object itself travelling through the void pointer; each piece continues
// from the CRC of the one before, so the size of the pieces does not matter.
struct Crc32Ctx {
    std::uint32_t crc = 0;
    std::uint64_t n = 0;
    static void put(void* c, const std::uint8_t* p, std::size_t n) {
        auto* s = static_cast<Crc32Ctx*>(c);
        s->crc = crc32(s->crc, p, n);
        s->n += n;
    }
};

// Reads one archive; returns "" when everything matched, else what did not.
std::string check_archive(const InventoryRow& row, std::string& gap) {
    lzh::FileImage m;
    std::string err;
    if (!m.open((kCorpus / "archives" / row.archive).string(), err)) return "cannot open: " + err;
    lzh::Listing L = lzh::parse_archive(m.data(), m.size());
    if (!L.ok) return "listing failed: " + L.error;
    std::ostringstream bad;
    const fs::path dump = kCorpus / "output" / (row.archive + "-hdr.txt");
    // An archive without a dump skips the header comparison and still has its data checked below.
    if (fs::exists(dump)) {
        auto want = header_dump(dump);
        // With differing counts the index pairing would be shifted and report a mismatch for
        // nearly every later member, so the counts alone are reported.
        if (want.size() != L.entries.size()) {
            bad << want.size() << " entries expected, " << L.entries.size() << " read; ";
        } else {
            for (std::size_t i = 0; i < want.size(); ++i) {
                auto& w = want[i].f;
                const lzh::Entry& e = L.entries[i];
                // Indexing the map gives an empty string for an absent key, so a member without a
                // path compares by file name alone. The numeric fields further down have no such
                // fallback: stoull() and stoul() throw on an empty string, so each dump entry must
                // carry length, compressed_length and crc.
                const std::string name = w["path"] + w["filename"];
                if (!same_name(e.display_path(), name))
                    bad << "name '" << e.display_path() << "' for '" << name << "'; ";
                if (w["compress_method"] != effective_method(e))
                    bad << e.display_path() << ": method " << e.method << "; ";
                if (std::stoull(w["length"]) != e.original_size) bad << e.display_path() << ": length; ";
                if (std::stoull(w["compressed_length"]) != e.packed_size) bad << e.display_path() << ": packed size; ";
                if (std::stoul(w["crc"], nullptr, 16) != e.crc) bad << e.display_path() << ": CRC field; ";
                if (w.count("symlink_target") && w["symlink_target"] != e.link_target)
                    bad << e.display_path() << ": link target '" << e.link_target << "'; ";
            }
        }
    }
    // True until the first regular file has been passed. Folders and links are skipped before it
    // is cleared, so the inventory checksum is compared with the first member that has file data.
    bool first = true;
    for (const lzh::Entry& e : L.entries) {
        if (e.is_dir() || e.is_symlink()) continue;
        const std::string method = effective_method(e);
        // These two methods store data uncompressed, so can_decode() is not asked about them.
        if (std::strcmp(e.method, "-lh0-") != 0 && std::strcmp(e.method, "-lz4-") != 0 &&
            !lzh::can_decode(method.c_str())) {
            gap = "method " + method + " not decodable yet";
            // Cleared here too: otherwise the next decodable file would be compared with the
            // checksum of the one skipped.
            first = false;
            continue;
        }
        Crc32Ctx c;
        int code = 0;
        // The returned text decides the result, with empty meaning success; the numeric code is
        // not looked at.
        std::string why = lzh::check_member(m.data(), e, &Crc32Ctx::put, &c, &code);
        if (!why.empty()) bad << e.display_path() << ": " << why << "; ";
        if (first && row.has_crc32 && (c.crc != row.crc32 || c.n != row.length)) {
            char b[80];
            std::snprintf(b, sizeof b, "first file CRC-32 %08x/%llu; ", c.crc, static_cast<unsigned long long>(c.n));
            bad << b;
        }
        first = false;
    }
    return bad.str();
}

TEST(Corpus, EveryArchiveReadsAsTheReferenceDecoderReadsIt) {
    SKIP_WITHOUT_SHARED_FIXTURES("lzh-corpus/INVENTORY.md");
    auto rows = inventory();
    // An empty table would let the final comparison pass as 0 == 0, so a missing or reformatted
    // inventory has to stop the test here.
    ASSERT_GT(rows.size(), 200u);
    // Counts archives that behaved as wanted, including those that had to fail and did. An archive
    // with a gap is left out, so the final comparison fails for it even when no earlier check did.
    std::size_t correct = 0;
    std::string gaps;
    for (const auto& row : rows) {
        std::string gap;
        const Exception* ex = exception_for(row.archive);
        if (ex && ex->must_fail) {
            // Must end with an error and a message, through the same command a caller uses.
            lzh::Report r;
            lzh::run_arguments({"t", (kCorpus / "archives" / row.archive).string()}, r);
            EXPECT_NE(r.status, 0) << row.archive << " (" << ex->reason << ") was read without an error";
            EXPECT_NE(r.text.find("Error"), std::string::npos) << row.archive;
            if (r.status != 0) ++correct;
            continue;
        }
        // An empty result alone does not mean the whole archive was checked: gap may name a method
        // whose members were skipped, so both strings must be empty before the archive is counted.
        std::string bad = check_archive(row, gap);
        if (ex) {
            gaps += "  " + row.archive + ": " + ex->reason + (bad.empty() ? " (now reads correctly)" : "") + "\n";
            if (bad.empty() && gap.empty()) ++correct;
            continue;
        }
        EXPECT_EQ(bad, "") << row.archive;
        if (!gap.empty()) gaps += "  " + row.archive + ": " + gap + "\n";
        else if (bad.empty()) ++correct;
    }
    std::printf("corpus: %zu of %zu archives read correctly\n%s", correct, rows.size(), gaps.c_str());
    // Every method in the corpus is decoded (the last were the four -pm1- archives), so every
    // archive must read as the reference reads it, or fail where it must.
    EXPECT_EQ(correct, rows.size()) << gaps;
    ::testing::Test::RecordProperty("archives_read_correctly",
                                    std::to_string(correct) + "/" + std::to_string(rows.size()));
}

}  // namespace

namespace {

// Valid archives that the older reference decoder on this machine misreads (no entry found
// behind a stub, a folder stored as -lh0- ending the listing, LHARK's own -lh7-, an OS/2
// attribute entry named like a folder): extracted in full here.
TEST(Corpus, ArchivesTheOldReferenceMisreadsExtractFully) {
    SKIP_WITHOUT_SHARED_FIXTURES("lzh-corpus/INVENTORY.md");
    struct Case {
        const char* archive;
        int status;                                                // 9: a member left out, reported
        std::vector<std::pair<std::string, std::uint32_t>> files;  // path, CRC-32 (0 = not checked)
        const char* method;                                        // decoder needed
    };
    const Case cases[] = {
        {.archive = "explzh_723/declha_sfx_ansi.exe", .status = 0, .files = {{"gpl-2", 0x4e46f4a1}}, .method = "-lh5-"},
        {.archive = "explzh_723/declha_sfx_unicode.exe",
         .status = 0,
         .files = {{"gpl-2", 0x4e46f4a1}},
         .method = "-lh5-"},
        {.archive = "lha_amiga_122/lh0_dirs_bug.lzh",
         .status = 0,
         .files = {{"MainDir/00_File.txt", 0},
                   {"MainDir/01_Dir/File01.txt", 0},
                   {"MainDir/03_Dir/File01.txt", 0},
                   {"MainDir/04_File.txt", 0}},
         .method = "-lh0-"},
        {.archive = "lh2_222/easubdir.lzh",
         .status = 9,
         .files = {{"Apply-Ea.Cmd", 0}, {"subdir/subdir2/hello.txt", 0}},
         .method = "-lh5-"},
        {.archive = "lhark04d/lh7.lzh", .status = 0, .files = {{"gpl-2", 0x4e46f4a1}}, .method = "-lk7-"},
        {.archive = "lhark04d/lh7_long.lzh", .status = 0, .files = {{"long.txt", 0}}, .method = "-lk7-"},
    };
    std::string gaps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        if (std::strcmp(c.method, "-lh0-") != 0 && !lzh::can_decode(c.method)) {
            gaps += std::string("  ") + c.archive + ": method " + c.method + " not decodable yet\n";
            continue;
        }
        // A new directory for each case, because the number of files found in it is compared
        // below.
        TempDir t;
        lzh::Report r;
        const int st = lzh::run_arguments({"x", "-c1", (kCorpus / "archives" / c.archive).string(), t.str() + "/"}, r);
        EXPECT_EQ(st, c.status) << r.text;
        auto got = tree(t.path);
        std::vector<std::string> names;
        // Builds names in the same order as got, so an index found in one is valid in the other.
        // Both sides are lower-cased, which makes the path comparison ignore ASCII case.
        for (auto& f : got) {
            std::string n = f.first;
            for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            names.push_back(n);
        }
        // Equal counts together with the search for each expected path also catch files that
        // should not have been extracted.
        ASSERT_EQ(got.size(), c.files.size()) << r.text;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            std::string want = c.files[i].first;
            for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << "\n" << r.text;
            if (c.files[i].second) {
                auto it = std::find(names.begin(), names.end(), want);
                // The missing file has already been reported above; going on would index got past
                // its end.
                if (it == names.end()) continue;
                const std::string& data = got[static_cast<std::size_t>(it - names.begin())].second;
                EXPECT_EQ(crc32(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), c.files[i].second);
            }
        }
    }
    if (!gaps.empty()) std::printf("not checked:\n%s", gaps.c_str());
}

}  // namespace
