// The -lh5-/-lh6-/-lh7- encoder: every stream decodes back to its input, every code written is
// complete, matches reach exactly the window and no further, and the give-up limit works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec.h"
#include "encode.h"
#include "huffman.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct VecSink : lzh::Sink {
    Bytes data;
    void write(const std::uint8_t* p, std::size_t n) override { data.insert(data.end(), p, p + n); }
};

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Lines of words from a small vocabulary with numbers: compressible like real text, not trivially.
Bytes text_like(std::size_t n, std::uint32_t seed) {
    static const char* words[] = {"postal",  "code",  "city",  "ward", "town",  "district",
                                  "village", "north", "south", "east", "west",  "central",
                                  "upper",   "lower", "new",   "old",  "river", "hill"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += std::to_string(10000 + rng() % 90000);
        s += ',';
        for (int w = 0; w < 4; ++w) {
            s += words[rng() % std::size(words)];
            s += w == 3 ? '\n' : ' ';
        }
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// 256 random bytes, random filler, then the same 256 bytes again starting `distance` bytes
// after the first copy: the only long match in the data is at exactly that distance.
Bytes repeat_at(std::size_t distance, std::uint32_t seed) {
    Bytes head = random_bytes(256, seed);
    Bytes b = head;
    Bytes filler = random_bytes(distance - 256, seed + 1);
    b.insert(b.end(), filler.begin(), filler.end());
    b.insert(b.end(), head.begin(), head.end());
    return b;
}

Bytes mixed(std::size_t n) {
    Bytes b;
    std::uint32_t seed = 7;
    while (b.size() < n) {
        Bytes part;
        switch (seed % 4) {
            case 0: part = text_like(300000, seed); break;
            case 1: part = random_bytes(70000, seed); break;
            case 2: part.assign(90000, static_cast<std::uint8_t>(seed)); break;
            default:
                for (std::uint32_t i = 0; i < 50000; ++i) {  // little-endian counters: structured binary
                    const std::uint32_t v = i * 3 + seed;
                    for (int k = 0; k < 4; ++k) part.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
                }
        }
        b.insert(b.end(), part.begin(), part.end());
        ++seed;
    }
    b.resize(n);
    return b;
}

struct MethodInfo {
    lzh::Method method;
    const char* name;
    std::uint32_t window;
};
const MethodInfo kMethods[] = {{.method = lzh::Method::lh5, .name = "-lh5-", .window = 8192},
                               {.method = lzh::Method::lh6, .name = "-lh6-", .window = 32768},
                               {.method = lzh::Method::lh7, .name = "-lh7-", .window = 65536}};

// Kraft sum of a code in units of 2^-16; a complete code gives exactly 65536.
std::uint32_t kraft(const std::uint8_t* len, int n, int* used = nullptr) {
    std::uint32_t sum = 0;
    int u = 0;
    for (int i = 0; i < n; ++i) {
        if (!len[i]) continue;
        EXPECT_LE(len[i], 16) << "symbol " << i;
        if (len[i] <= 16) sum += 1u << (16 - len[i]);
        ++u;
    }
    if (used) *used = u;
    return sum;
}

struct Encoded {
    Bytes packed;
    std::vector<lzh::BlockInfo> blocks;
    std::uint64_t packed_size = 0;
};

// Encodes and checks every block header the encoder reports.
Encoded encode_checked(const Bytes& in, const MethodInfo& m, unsigned threads = 0) {
    Encoded e;
    VecSink sink;
    lzh::EncodeOptions opt;
    opt.threads = threads;
    std::uint64_t bits = 0, codes = 0;
    opt.on_block = [&](const lzh::BlockInfo& b) {
        SCOPED_TRACE("block " + std::to_string(e.blocks.size()));
        EXPECT_GE(b.codes, 1u);
        EXPECT_LE(b.codes, 65535u);
        int used = 0;
        EXPECT_EQ(kraft(b.c_len, 510, &used), 65536u) << "literal/length code not complete";
        EXPECT_GE(used, 2) << "literal/length tree with a single symbol";
        // bsdtar rejects the single-symbol form of the pre-tree as it does for the C tree.
        EXPECT_LT(b.pre_single, 0) << "pre-tree with a single symbol";
        EXPECT_EQ(kraft(b.pre_len, 19, &used), 65536u) << "pre-tree not complete";
        if (b.p_single < 0) EXPECT_EQ(kraft(b.p_len, b.np, &used), 65536u) << "position code not complete";
        else EXPECT_LT(b.p_single, b.np);
        EXPECT_LE(b.max_distance, m.window);
        EXPECT_LE(b.max_length, 256u);
        bits += b.bits;
        codes += b.codes;
        e.blocks.push_back(b);
    };
    e.packed_size = lzh::encode(in.data(), in.size(), m.method, sink, 0, opt).packed_size;
    e.packed = std::move(sink.data);
    EXPECT_EQ(e.packed_size, e.packed.size());
    // The reported blocks are the whole stream: only the final padding is left over.
    EXPECT_EQ((bits + 7) / 8, e.packed.size());
    EXPECT_LE(codes, in.size());
    return e;
}

Bytes decode(const Encoded& e, const MethodInfo& m, std::size_t size) {
    VecSink out;
    lzh::decode(m.name, e.packed.data(), e.packed.size(), size, out);
    return out.data;
}

struct InputCase {
    const char* name;
    std::function<Bytes()> make;
};

const InputCase kInputs[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{'A'}; }},
    {"two_bytes",
     [] {
         return Bytes{0, 0};
     }},
    {"run_of_one_byte", [] { return Bytes(100000, 'z'); }},
    {"random_incompressible", [] { return random_bytes(200000, 1); }},
    {"text_64k_plus_1", [] { return text_like(65537, 2); }},
    {"repeat_at_8192", [] { return repeat_at(8192, 3); }},
    {"repeat_at_32768", [] { return repeat_at(32768, 4); }},
    {"repeat_at_65536", [] { return repeat_at(65536, 5); }},
    {"mixed_3mb", [] { return mixed(3u << 20); }},
};

class EncodeRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EncodeRoundTrip, DecodesToInputWithCompleteCodes) {
    const InputCase& c = kInputs[std::get<0>(GetParam())];
    const MethodInfo& m = kMethods[std::get<1>(GetParam())];
    const Bytes in = c.make();
    const Encoded e = encode_checked(in, m);
    EXPECT_TRUE(decode(e, m, in.size()) == in) << "round trip differs";
    if (in.empty()) EXPECT_EQ(e.packed_size, 0u);
}

INSTANTIATE_TEST_SUITE_P(InputsByMethod, EncodeRoundTrip,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kInputs))),
                                            ::testing::Range(0, 3)),
                         [](const auto& info) {
                             return std::string(kInputs[std::get<0>(info.param)].name) + "_lh" +
                                    std::to_string(5 + std::get<1>(info.param));
                         });

// The repeat at exactly the window is found and coded as one 256-byte match; one byte further
// it is out of reach and must not be used.
TEST(EncodeMatches, ReachExactlyTheWindow) {
    for (const MethodInfo& m : kMethods) {
        SCOPED_TRACE(m.name);
        for (const std::size_t distance : {std::size_t{m.window}, std::size_t{m.window} + 1}) {
            const Bytes in = repeat_at(distance, 11);
            const Encoded e = encode_checked(in, m);
            ASSERT_TRUE(decode(e, m, in.size()) == in);
            std::uint32_t far = 0, longest = 0;
            for (const auto& b : e.blocks) {
                far = std::max(far, b.max_distance);
                longest = std::max(longest, b.max_length);
            }
            if (distance == m.window) {
                EXPECT_EQ(far, m.window);
                EXPECT_EQ(longest, 256u);
            } else {
                EXPECT_LT(longest, 16u) << "random data should give no long match";
            }
        }
    }
}

TEST(EncodeMatches, RunsUseOverlappingCopies) {
    const Bytes in(5000, 'q');
    const Encoded e = encode_checked(in, kMethods[0]);
    ASSERT_TRUE(decode(e, kMethods[0], in.size()) == in);
    EXPECT_LT(e.packed_size, 40u);
}

TEST(EncodeGiveUp, StopsSoonAfterTheLimit) {
    const Bytes in = random_bytes(3u << 20, 21);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        VecSink sink;
        lzh::EncodeOptions opt;
        opt.threads = threads;
        const auto st = lzh::encode(in.data(), in.size(), lzh::Method::lh5, sink, 20000, opt);
        EXPECT_GT(st.packed_size, 20000u);
        EXPECT_LT(st.packed_size, in.size() / 2) << "did not stop early";
        EXPECT_EQ(st.packed_size, sink.data.size());
    }
}

TEST(EncodeGiveUp, LimitNotReachedGivesTheFullStream) {
    const Bytes in = text_like(1500000, 22);
    VecSink full, limited;
    const auto a = lzh::encode(in.data(), in.size(), lzh::Method::lh7, full);
    const auto b = lzh::encode(in.data(), in.size(), lzh::Method::lh7, limited, in.size());
    EXPECT_EQ(a.packed_size, b.packed_size);
    EXPECT_TRUE(full.data == limited.data);
}

// Chunks are cut at fixed places, so the stream does not depend on the number of threads.
TEST(EncodeThreads, SameStreamForAnyThreadCount) {
    const Bytes in = mixed(1700000);
    VecSink one, several;
    lzh::EncodeOptions o1, o3;
    o1.threads = 1;
    o3.threads = 3;
    lzh::encode(in.data(), in.size(), lzh::Method::lh6, one, 0, o1);
    lzh::encode(in.data(), in.size(), lzh::Method::lh6, several, 0, o3);
    EXPECT_TRUE(one.data == several.data);
}

// The input given in pieces by a source, as the packer reads a file.
struct CountingSource final : lzh::Source {
    const Bytes& data;
    std::size_t taken = 0, fail_at = SIZE_MAX;
    explicit CountingSource(const Bytes& d) : data(d) {}
    void read(std::uint8_t* out, std::size_t n) override {
        if (taken + n > fail_at) throw std::runtime_error("cannot read");
        ASSERT_LE(taken + n, data.size()) << "read past the end";
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(taken), n, out);
        taken += n;
    }
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Every byte is asked for once, in order, and the stream is the one of the whole input in memory.
TEST(EncodeSource, ReadsEachByteOnceForTheSameStream) {
    const Bytes all = text_like(2 * kMiB + 77, 31);
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kMiB, kMiB + 1, 2 * kMiB + 77}) {
        const Bytes in(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
        VecSink whole;
        lzh::encode(in.data(), in.size(), lzh::Method::lh7, whole);
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", threads " + std::to_string(threads));
            CountingSource src(in);
            VecSink pieces;
            lzh::EncodeOptions opt;
            opt.threads = threads;
            const auto st = lzh::encode(src, in.size(), lzh::Method::lh7, pieces, 0, opt);
            EXPECT_EQ(src.taken, size);
            EXPECT_EQ(st.packed_size, pieces.data.size());
            EXPECT_TRUE(pieces.data == whole.data);
        }
    }
}

// Reading stops with the encoder: a source that fails ends encode() with its exception, and an
// encoder that gives up has read only a few chunks past the point where it stopped.
TEST(EncodeSource, StopsReadingWhenEncodingStops) {
    const Bytes in = random_bytes(32 * kMiB, 32);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        lzh::EncodeOptions opt;
        opt.threads = threads;
        {
            CountingSource src(in);
            src.fail_at = 5 * kMiB / 2;
            VecSink sink;
            EXPECT_THROW(lzh::encode(src, in.size(), lzh::Method::lh5, sink, 0, opt), std::runtime_error);
        }
        CountingSource src(in);
        VecSink sink;
        const auto st = lzh::encode(src, in.size(), lzh::Method::lh5, sink, 20000, opt);
        EXPECT_GT(st.packed_size, 20000u);
        EXPECT_LE(src.taken, (2 * threads + 2) * kMiB) << "read far ahead of the encoder";
    }
}

// Cost of an unrestricted Huffman code: the sum of the weights of all merged nodes.
std::uint64_t huffman_cost(std::vector<std::uint64_t> w) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> q(w.begin(), w.end());
    std::uint64_t cost = 0;
    while (q.size() > 1) {
        const auto a = q.top();
        q.pop();
        const auto b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST(EncodeHuffman, LengthsAreOptimalAndLimited) {
    struct Row {
        const char* name;
        std::vector<std::uint32_t> freq;
        bool needs_limit;
    };
    std::vector<Row> rows;
    {
        std::vector<std::uint32_t> fib(40);
        fib[0] = fib[1] = 1;
        for (std::size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
        rows.push_back({"fibonacci_40", fib, true});
    }
    rows.push_back({"uniform_510", std::vector<std::uint32_t>(510, 5), false});
    {
        std::mt19937 rng(3);
        std::vector<std::uint32_t> f(510);
        for (auto& x : f) x = rng() % 4 == 0 ? 0 : 1 + rng() % 1000;
        rows.push_back({"random_with_gaps", f, false});
    }
    rows.push_back({"two_symbols", {0, 9, 0, 1}, false});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> len(r.freq.size());
        lzh::limited_code_lengths(r.freq.data(), static_cast<int>(r.freq.size()), 16, len.data());
        int used = 0;
        EXPECT_EQ(kraft(len.data(), static_cast<int>(len.size()), &used), 65536u);
        std::uint64_t cost = 0;
        std::vector<std::uint64_t> w;
        for (std::size_t i = 0; i < len.size(); ++i) {
            EXPECT_EQ(len[i] == 0, r.freq[i] == 0) << "symbol " << i;
            cost += std::uint64_t{r.freq[i]} * len[i];
            if (r.freq[i]) w.push_back(r.freq[i]);
        }
        if (r.needs_limit) EXPECT_GT(cost, huffman_cost(w));  // the limit was binding
        else EXPECT_EQ(cost, huffman_cost(w));
    }
}

}  // namespace
