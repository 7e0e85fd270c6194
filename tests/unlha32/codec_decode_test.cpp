// Tests of the decoders: CRC-16 vectors, the raw streams and every archive member of the real
// corpus, and damaged input (which must end in CodecError, never a crash or a hang).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec.h"
#include "shared_fixtures.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

const fs::path kCorpus = fs::path(SHARED_FIXTURES_DIR) / "lzh-corpus";

#define REQUIRE_CORPUS()                        \
    SKIP_WITHOUT_SHARED_FIXTURES("lzh-corpus"); \
    static_assert(true)

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* d, std::size_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *d++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Keeps only checksums and the length, so that big members need no memory.
struct SummarySink : lzh::Sink {
    std::uint64_t size = 0;
    std::uint16_t crc16 = 0;
    std::uint32_t crc32v = 0;
    bool with_crc32 = false;
    void write(const std::uint8_t* d, std::size_t n) override {
        size += n;
        crc16 = lzh::crc16(crc16, d, n);
        if (with_crc32) crc32v = crc32(crc32v, d, n);
    }
};

struct VectorSink : lzh::Sink {
    Bytes out;
    void write(const std::uint8_t* d, std::size_t n) override { out.insert(out.end(), d, d + n); }
};

TEST(Crc16, KnownVectors) {
    const Bytes ff(16, 0xFF);
    const std::string digits = "123456789";
    EXPECT_EQ(lzh::crc16(0, reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0xBB3D);
    EXPECT_EQ(lzh::crc16(0, ff.data(), ff.size()), 0x7040);
    EXPECT_EQ(lzh::crc16(0, nullptr, 0), 0);
    // Any split of the data gives the same result as one call (the 8-byte path and the tail).
    Bytes data(1000);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::uint16_t whole = lzh::crc16(0, data.data(), data.size());
    for (std::size_t cut : {1u, 7u, 8u, 9u, 500u, 999u})
        EXPECT_EQ(lzh::crc16(lzh::crc16(0, data.data(), cut), data.data() + cut, data.size() - cut), whole)
            << "split at " << cut;
    // Bit-wise reference.
    std::uint16_t ref = 0;
    for (auto b : data) {
        ref ^= b;
        for (int k = 0; k < 8; ++k) ref = static_cast<std::uint16_t>((ref & 1) ? (ref >> 1) ^ 0xA001 : ref >> 1);
    }
    EXPECT_EQ(whole, ref);
}

// compressed/*.bin: raw streams of the 18,092-byte text whose CRC-32 is 4e46f4a1.
const std::map<std::string, std::string> kRawStreams = {
    {"lh0", "-lh0-"}, {"lh1", "-lh1-"}, {"lh5", "-lh5-"}, {"lh6", "-lh6-"},
    {"lh7", "-lh7-"}, {"lz5", "-lz5-"}, {"lzs", "-lzs-"}, {"pm2", "-pm2-"},
};
constexpr std::uint64_t kRawSize = 18092;

// One row a stream, named by its file.
class DecodeRawStreams : public testing::TestWithParam<std::pair<const std::string, std::string>> {};

TEST_P(DecodeRawStreams, GiveTheKnownText) {
    REQUIRE_CORPUS();
    const auto& [name, method] = GetParam();
    ASSERT_TRUE(lzh::can_decode(method.c_str())) << method << " not supported";
    const Bytes in = read_file(kCorpus / "compressed" / (name + ".bin"));
    ASSERT_FALSE(in.empty());
    SummarySink sink;
    sink.with_crc32 = true;
    lzh::decode(method.c_str(), in.data(), in.size(), kRawSize, sink);
    EXPECT_EQ(sink.size, kRawSize);
    EXPECT_EQ(sink.crc32v, 0x4e46f4a1u);
}

INSTANTIATE_TEST_SUITE_P(Methods, DecodeRawStreams, testing::ValuesIn(kRawStreams),
                         [](const auto& info) { return info.param.first; });

// ---------------------------------------------------------------------------------------------
// Just enough of the member headers (levels 0 to 3) to find each member's packed data.

struct Member {
    std::string method;
    std::uint64_t packed = 0;
    std::uint64_t original = 0;
    std::size_t data = 0;
};

std::uint32_t le(const Bytes& a, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | a[at + i];
    return v;
}

// Parses the header at `off`; nullopt when there is none (end marker, junk, out of range).
std::optional<Member> parse_member(const Bytes& a, std::size_t off) {
    if (off + 22 > a.size() || a[off] == 0 || a[off + 2] != '-' || a[off + 6] != '-') return std::nullopt;
    Member m;
    m.method.assign(reinterpret_cast<const char*>(&a[off + 2]), 5);
    m.packed = le(a, off + 7, 4);
    m.original = le(a, off + 11, 4);
    const int level = a[off + 20];
    std::size_t p = 0, ext = 0;
    int size_bytes = 2;
    if (level == 0 || level == 1) {
        const std::size_t h = a[off] + 2u;
        if (off + h > a.size()) return std::nullopt;
        unsigned sum = 0;
        for (std::size_t i = 2; i < h; ++i) sum += a[off + i];
        if ((sum & 0xFF) != a[off + 1]) return std::nullopt;
        p = off + h;
        if (level == 1) ext = le(a, p - 2, 2);
    } else if (level == 2) {
        std::size_t total = le(a, off, 2);
        if (a[off + 23] == 'K') total += 2;  // OS-9/68k writes the size two bytes short
        ext = le(a, off + 24, 2);
        p = off + 26;
        m.data = off + total;
    } else if (level == 3) {
        if (le(a, off, 2) != 4) return std::nullopt;
        size_bytes = 4;
        ext = le(a, off + 28, 4);
        p = off + 32;
        m.data = off + le(a, off + 24, 4);
    } else {
        return std::nullopt;
    }
    while (ext != 0) {
        if (ext < 1u + size_bytes || p + ext > a.size()) return std::nullopt;
        if (a[p] == 0x42 && ext >= 1u + 16 + size_bytes) {  // 64-bit sizes
            m.packed = le(a, p + 1, 4) | (std::uint64_t{le(a, p + 5, 4)} << 32);
            m.original = le(a, p + 9, 4) | (std::uint64_t{le(a, p + 13, 4)} << 32);
        }
        if (level == 1) m.packed -= ext;  // level 1 counts the extended headers as packed data
        p += ext;
        ext = le(a, p - size_bytes, size_bytes);
    }
    if (level <= 1) m.data = p;
    if (m.data > a.size()) return std::nullopt;
    return m;
}

std::vector<Member> parse_chain(const Bytes& a, std::size_t off) {
    std::vector<Member> members;
    while (auto m = parse_member(a, off)) {
        members.push_back(*m);
        off = m->data + m->packed;
    }
    return members;
}

struct Expected {
    std::string method;
    std::uint64_t length = 0;
    unsigned crc = 0;
};

// The header dumps list one block per member, separated by "--".
std::vector<Expected> read_expected(const fs::path& p) {
    std::vector<Expected> out(1);
    std::istringstream in(std::string(reinterpret_cast<const char*>(read_file(p).data()), fs::file_size(p)));
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            out.emplace_back();
            continue;
        }
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "compress_method") out.back().method = value;
        else if (key == "length") out.back().length = std::stoull(value);
        else if (key == "crc") out.back().crc = std::stoul(value, nullptr, 16);
    }
    if (out.back().method.empty()) out.pop_back();
    return out;
}

// Archives whose data is damaged on purpose.
const char* const kBroken[] = {"regression/truncated.lzh"};

struct Tally {
    int decoded = 0;
    std::map<std::string, int> unsupported;
};

void check_archive(const fs::path& path, const fs::path& dump, Tally& tally) {
    const Bytes a = read_file(path);
    const auto expected = read_expected(dump);
    // The archive may sit behind a self-extractor stub, whose code can contain bytes that look
    // like a header: take the first place where the member chain matches the dump.
    std::vector<Member> members;
    for (std::size_t off = 0; off + 22 <= a.size(); ++off) {
        members = parse_chain(a, off);
        if (members.size() == expected.size() &&
            std::equal(members.begin(), members.end(), expected.begin(),
                       [](const Member& m, const Expected& e) { return m.original == e.length; }))
            break;
        members.clear();
    }
    ASSERT_FALSE(members.empty()) << "no member chain matching the header dump";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("member " + std::to_string(i) + " " + e.method);
        // The dump names LHARK's own -lh7- "-lk7-"; -lhd- entries have no data.
        if (e.method == "-lhd-") continue;
        if (!lzh::can_decode(e.method.c_str())) {
            ++tally.unsupported[e.method];
            continue;
        }
        ASSERT_LE(m.data + m.packed, a.size());
        SummarySink sink;
        EXPECT_NO_THROW(lzh::decode(e.method.c_str(), a.data() + m.data, m.packed, m.original, sink));
        EXPECT_EQ(sink.size, e.length);
        EXPECT_EQ(sink.crc16, e.crc);
        ++tally.decoded;
    }
}

TEST(DecodeCorpus, EveryMemberOfASupportedMethodHasItsLengthAndCrc) {
    REQUIRE_CORPUS();
    Tally tally;
    int archives = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus / "archives")) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), kCorpus / "archives").generic_string();
        const fs::path dump = kCorpus / "output" / (rel + "-hdr.txt");
        if (std::find(std::begin(kBroken), std::end(kBroken), rel) != std::end(kBroken) || !fs::exists(dump)) continue;
        SCOPED_TRACE(rel);
        ++archives;
        check_archive(entry.path(), dump, tally);
    }
    std::string skipped;
    for (const auto& [method, n] : tally.unsupported) skipped += " " + method + " x" + std::to_string(n);
    std::cout << archives << " archives, " << tally.decoded
              << " members decoded; not supported:" << (skipped.empty() ? " none" : skipped) << "\n";
    EXPECT_GT(tally.decoded, 0);
    EXPECT_EQ(skipped, "") << "every method of the corpus is decoded";
}

TEST(DecodeCorpus, TruncatedArchiveFails) {
    REQUIRE_CORPUS();
    const Bytes a = read_file(kCorpus / "archives/regression/truncated.lzh");
    const auto m = parse_member(a, 0);
    ASSERT_TRUE(m);
    ASSERT_LT(m->data, a.size());
    SummarySink sink;
    const std::size_t available = std::min<std::uint64_t>(m->packed, a.size() - m->data);
    EXPECT_THROW(lzh::decode(m->method.c_str(), a.data() + m->data, available, m->original, sink), lzh::CodecError);
}

// ---------------------------------------------------------------------------------------------
// Damaged streams.

TEST(DecodeDamaged, TruncatedRawStreamsFail) {
    REQUIRE_CORPUS();
    for (const auto& [name, method] : kRawStreams) {
        if (!lzh::can_decode(method.c_str())) continue;
        const Bytes in = read_file(kCorpus / "compressed" / (name + ".bin"));
        // The -pm2- stream was cut from an archive that pads its end with 0x1A bytes, which no
        // decoder reads: cut the real data.
        std::size_t end = in.size();
        if (method == "-pm2-")
            while (end > 0 && in[end - 1] == 0x1A) --end;
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, end / 2, end - 16}) {
            SCOPED_TRACE(name + " cut to " + std::to_string(keep));
            SummarySink sink;
            EXPECT_THROW(lzh::decode(method.c_str(), in.data(), keep, kRawSize, sink), lzh::CodecError);
            EXPECT_LE(sink.size, kRawSize);
        }
    }
}

TEST(DecodeDamaged, OutputSizeIsExact) {
    REQUIRE_CORPUS();
    for (const auto& [name, method] : kRawStreams) {
        if (!lzh::can_decode(method.c_str())) continue;
        SCOPED_TRACE(name);
        const Bytes in = read_file(kCorpus / "compressed" / (name + ".bin"));
        VectorSink full;
        lzh::decode(method.c_str(), in.data(), in.size(), kRawSize, full);
        // A smaller size gives exactly the first bytes.
        VectorSink part;
        lzh::decode(method.c_str(), in.data(), in.size(), 5000, part);
        ASSERT_EQ(part.out.size(), 5000u);
        EXPECT_TRUE(std::equal(part.out.begin(), part.out.end(), full.out.begin()));
        // A header claiming far more than the stream holds (4 GiB) fails early.
        SummarySink sink;
        EXPECT_THROW(lzh::decode(method.c_str(), in.data(), in.size(), 0xFFFFFFFFull, sink), lzh::CodecError);
    }
}

// Members of methods that have no raw stream in the corpus, cut short or damaged: an error or
// exactly the declared size, never more, never a crash.
TEST(DecodeDamaged, ArchiveMembersCutOrDamagedFailCleanly) {
    REQUIRE_CORPUS();
    const std::pair<const char*, const char*> kMembers[] = {
        {"lhark04d/lh7.lzh", "-lk7-"},  // LHARK labels its own method -lh7-
        {"lhark04d/lh7_long.lzh", "-lk7-"}, {"pmarc124/pm1.pma", "-pm1-"},   {"pmarc124/mtcd.pma", "-pm1-"},
        {"pmarc2/long.pma", "-pm2-"},       {"pmarc2/comment.pma", "-pm2-"}, {"unlha32/h2_lhx.lzh", "-lhx-"},
        {"unlha32/lhx_long.lzh", "-lhx-"},
    };
    std::mt19937 rng(99);
    for (const auto& [file, method] : kMembers) {
        SCOPED_TRACE(file);
        const Bytes a = read_file(kCorpus / "archives" / file);
        const auto m = parse_member(a, 0);
        ASSERT_TRUE(m);
        ASSERT_LE(m->data + m->packed, a.size());
        const std::uint8_t* data = a.data() + m->data;
        for (std::size_t keep : {std::size_t{0}, std::size_t{2}, static_cast<std::size_t>(m->packed / 2),
                                 static_cast<std::size_t>(m->packed - 4)}) {
            SummarySink sink;
            EXPECT_THROW(lzh::decode(method, data, keep, m->original, sink), lzh::CodecError) << "cut to " << keep;
            EXPECT_LE(sink.size, m->original);
        }
        for (int round = 0; round < 50; ++round) {
            Bytes bad(data, data + m->packed);
            for (int k = 0; k < 1 + round % 3; ++k)
                bad[rng() % std::min<std::size_t>(bad.size(), round % 2 ? bad.size() : 64)] ^=
                    static_cast<std::uint8_t>(1 + rng() % 255);
            SummarySink sink;
            try {
                lzh::decode(method, bad.data(), bad.size(), m->original, sink);
                EXPECT_EQ(sink.size, m->original);
            } catch (const lzh::CodecError&) { EXPECT_LE(sink.size, m->original); }
        }
    }
}

// Random byte damage: the decoder either throws CodecError or produces exactly out_size bytes.
TEST(DecodeDamaged, CorruptedRawStreamsFailCleanly) {
    REQUIRE_CORPUS();
    std::mt19937 rng(12345);
    for (const auto& [name, method] : kRawStreams) {
        if (!lzh::can_decode(method.c_str())) continue;
        SCOPED_TRACE(name);
        const Bytes in = read_file(kCorpus / "compressed" / (name + ".bin"));
        int failed = 0;
        for (int round = 0; round < 200; ++round) {
            Bytes bad = in;
            // Damage near the start most often: that is where the code tables are.
            const std::size_t span = round % 2 ? bad.size() : std::min<std::size_t>(bad.size(), 64);
            for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % span] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            SummarySink sink;
            try {
                lzh::decode(method.c_str(), bad.data(), bad.size(), kRawSize, sink);
                EXPECT_EQ(sink.size, kRawSize);
            } catch (const lzh::CodecError&) {
                ++failed;
                EXPECT_LE(sink.size, kRawSize);
            }
        }
        // The block methods detect most damage in their code tables; the others have no invalid
        // codes, so damage there only shows in the CRC.
        if (method == "-lh5-" || method == "-lh6-" || method == "-lh7-") EXPECT_GT(failed, 0);
    }
}

// Hand-made -lh5- streams, each broken in one way.
class Bits {
public:
    Bits& put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit_ == 0) bytes_.push_back(0);
            if ((v >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
            bit_ = (bit_ + 1) % 8;
        }
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    int bit_ = 0;
};

// A block of `codes` codes whose trees are single-symbol: every code is `c`, every position `p`.
Bits single_symbol_block(unsigned codes, unsigned c, unsigned p) {
    Bits b;
    b.put(codes, 16).put(0, 5).put(0, 5).put(0, 9).put(c, 9).put(0, 4).put(p, 4);
    return b;
}

TEST(DecodeDamaged, HandMadeLh5StreamsFailWithCodecError) {
    struct Case {
        const char* what;
        Bits stream;
        std::uint64_t out_size;
    };
    // Pre-tree with n = 3: lengths 1, 1, 1 (three 1-bit codes: over-subscribed).
    Bits oversubscribed;
    oversubscribed.put(1, 16).put(3, 5).put(1, 3).put(1, 3).put(1, 3).put(0, 2);
    // Pre-tree length 7 followed by eleven 1 bits: 18, beyond the limit of 16.
    Bits too_long;
    too_long.put(1, 16).put(1, 5).put(7, 3).put(0x7FF, 11).put(0, 1);
    // C tree count above 510.
    Bits c_count;
    c_count.put(1, 16).put(0, 5).put(0, 5).put(511, 9);
    // Pre-tree: single symbol 2 (a run of 20 + x zeros), C tree n = 5: the run passes the end.
    Bits zero_run;
    zero_run.put(1, 16).put(0, 5).put(2, 5).put(5, 9).put(0, 9);
    // Pre-tree single symbol 3 (length 1), C tree n = 1: one 1-bit code for literal 0, so the
    // pattern 1 starts no code; the data is all 1 bits.
    Bits incomplete;
    incomplete.put(1, 16).put(0, 5).put(3, 5).put(1, 9).put(0, 4).put(0, 4).put(0xFF, 8);
    // Position tree: single symbol 14, not a position code of -lh5-.
    Bits bad_position = single_symbol_block(1, 256, 14);

    const std::vector<Case> cases = {
        {.what = "match before the start of the output", .stream = single_symbol_block(1, 256, 0), .out_size = 3},
        {.what = "data ends before the next block", .stream = single_symbol_block(2, 'a', 0), .out_size = 10},
        {.what = "over-subscribed pre-tree", .stream = oversubscribed, .out_size = 10},
        {.what = "code length over 16", .stream = too_long, .out_size = 10},
        {.what = "literal tree too long", .stream = c_count, .out_size = 10},
        {.what = "zero run past the end of the table", .stream = zero_run, .out_size = 10},
        {.what = "bit pattern of an incomplete code", .stream = incomplete, .out_size = 10},
        {.what = "position code out of range", .stream = bad_position, .out_size = 10},
        {.what = "empty input", .stream = Bits(), .out_size = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SummarySink sink;
        EXPECT_THROW(lzh::decode("-lh5-", c.stream.bytes().data(), c.stream.bytes().size(), c.out_size, sink),
                     lzh::CodecError);
    }
    // The same layout made valid: a block of one literal, then one of three matches of length 4
    // at distance 1.
    Bits valid;
    valid.put(1, 16).put(0, 5).put(0, 5).put(0, 9).put('x', 9).put(0, 4).put(0, 4);
    valid.put(3, 16).put(0, 5).put(0, 5).put(0, 9).put(257, 9).put(0, 4).put(0, 4);
    VectorSink out;
    lzh::decode("-lh5-", valid.bytes().data(), valid.bytes().size(), 13, out);
    EXPECT_EQ(std::string(out.out.begin(), out.out.end()), std::string(13, 'x'));
}

// -lhx-: the block format with a 512 KiB window. A match reaching back exactly 2^19 bytes, past
// several flushes of the output, gives the byte there; position code 20 does not exist.
TEST(DecodeBlocks, LhxReachesBackHalfAMebibyte) {
    // Blocks whose trees are single-symbol, with the 5-bit position-tree count of the larger
    // windows; `extra` is the extra-bits field of each match.
    auto block = [](Bits& b, unsigned codes, unsigned c, unsigned p, std::uint32_t extra = 0, int extra_bits = 0) {
        b.put(codes, 16).put(0, 5).put(0, 5).put(0, 9).put(c, 9).put(0, 5).put(p, 5);
        if (extra_bits)
            for (unsigned i = 0; i < codes; ++i) b.put(extra, extra_bits);
    };
    constexpr unsigned kLen256 = 509, kLen3 = 256;
    auto stream = [&](unsigned last_position_code) {
        Bits b;
        block(b, 1, 'A', 0);
        block(b, 2000, kLen256, 0);  // 512 000 more 'A' (distance 1)
        block(b, 1, 'B', 0);
        block(b, 255, 'A', 0);
        block(b, 2047, kLen256, 0);
        // Distance 2^18 + (2^18 - 1) + 1 = 2^19: back to the 'B'.
        block(b, 1, kLen3, last_position_code, (1u << 18) - 1, 18);
        return b;
    };
    std::string want = std::string(512001, 'A') + 'B' + std::string(524287, 'A') + "BAA";

    const Bits good = stream(19);
    VectorSink out;
    lzh::decode("-lhx-", good.bytes().data(), good.bytes().size(), want.size(), out);
    EXPECT_TRUE(std::string(out.out.begin(), out.out.end()) == want);

    const struct {
        const char* method;
        unsigned position_code;
    } failing[] = {{"-lh7-", 19}, {"-lhx-", 20}};
    for (const auto& f : failing) {
        SCOPED_TRACE(f.method);
        const Bits bad = stream(f.position_code);
        SummarySink sink;
        EXPECT_THROW(lzh::decode(f.method, bad.bytes().data(), bad.bytes().size(), want.size(), sink), lzh::CodecError);
    }
}

// -pm1-: hand-made streams in the layout the decoder describes.
TEST(DecodePm1, HandMadeStreams) {
    // Start value 0 (8-bit list positions), literals, count 3: "abc" (positions 65, 66, 67 of the
    // first order), then straight away a copy: kind 0 (2 bytes, near), distance 3.
    Bits abc;
    abc.put(0, 5).put(1, 1).put(2, 2).put(65, 8).put(66, 8).put(67, 8).put(0, 1).put(2, 6);
    // Start value 31 (4-bit positions): the longest count, 216 spaces, is followed by the
    // literals-or-copy bit, here literals again: count 1, position 1 ('!').
    Bits longest;
    longest.put(31, 5).put(1, 1).put(0x1FF, 9).put(127, 7);
    for (int i = 0; i < 216; ++i) longest.put(0, 4);
    longest.put(1, 1).put(0, 2).put(1, 4);
    const struct {
        const char* what;
        const Bits& stream;
        std::string want;
    } good[] = {
        {"a copy right after a count below the longest", abc, "abcab"},
        {"the longest count, then the literals-or-copy bit", longest, std::string(216, ' ') + "!"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.what);
        VectorSink out;
        lzh::decode("-pm1-", c.stream.bytes().data(), c.stream.bytes().size(), c.want.size(), out);
        EXPECT_EQ(std::string(out.out.begin(), out.out.end()), c.want);
    }

    // A copy before any output: distance 1 with nothing written.
    Bits copy_first;
    copy_first.put(0, 5).put(0, 1).put(0, 1).put(0, 6);
    // One literal, then a 3-byte near copy from distance 2.
    Bits too_far;
    too_far.put(0, 5).put(1, 1).put(0, 2).put(65, 8).put(1, 1).put(0, 2).put(1, 6);
    const Bytes cut(abc.bytes().begin(), abc.bytes().begin() + 3);
    const struct {
        const char* what;
        const Bytes& stream;
        std::uint64_t out_size;
    } bad[] = {
        {"copy before the start", copy_first.bytes(), 2},
        {"copy reaching before the start", too_far.bytes(), 4},
        {"data ends early", cut, 5},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        SummarySink sink;
        EXPECT_THROW(lzh::decode("-pm1-", c.stream.data(), c.stream.size(), c.out_size, sink), lzh::CodecError);
    }
}

TEST(DecodeDamaged, UnknownMethodAndStoredShortage) {
    const Bytes data(10, 'a');
    SummarySink sink;
    EXPECT_FALSE(lzh::can_decode("-lhd-"));
    EXPECT_FALSE(lzh::can_decode("-xyz-"));
    EXPECT_THROW(lzh::decode("-xyz-", data.data(), data.size(), 10, sink), lzh::CodecError);
    EXPECT_THROW(lzh::decode("-lh0-", data.data(), data.size(), 11, sink), lzh::CodecError);
    for (const char* stored : {"-lh0-", "-lz4-", "-pm0-"}) {
        VectorSink out;
        lzh::decode(stored, data.data(), data.size(), 10, out);
        EXPECT_EQ(out.out, data) << stored;
    }
}

}  // namespace
