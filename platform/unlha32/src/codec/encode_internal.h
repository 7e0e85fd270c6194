// What the encoder's files share: the method parameters, the tokens and codes of a block and
// the prices derived from them, the chunk encoder and the chunk reader.
//
// The input is cut into chunks that are encoded independently (in parallel when there are
// several), each chunk's match finder primed with the window before it, so the streams join
// into one without any loss of matches; the chunks' bit strings are concatenated in order.
// The input is read in order, at most two chunks per thread ahead of the output, so memory does
// not grow with the input.
// Inside a chunk, segments of up to kSegment bytes are parsed optimally (a shortest path over
// all matches the binary tree reports, priced with the Huffman code lengths of the previous
// round), cut into blocks where the statistics change, and each block is re-parsed with its
// own codes before it is written.
//
//   encode_tables.cpp    the three trees of a block from its histogram, and the block written
//   encode_parse.cpp     the chunk encoder: matches, greedy and optimal parse, block splitting
//   encode_input.cpp     the chunks' input, read once and in order
//   encode_pipeline.cpp  encode(): chunks in order or across threads, their bits joined
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitwriter.h"
#include "block_format.h"
#include "codec.h"
#include "encode.h"
#include "encode_matchfinder.h"

namespace lzh::encoder {

constexpr int kNC = block::kNC;  // literal/length symbols
constexpr int kNT = block::kNT;  // pre-tree symbols
constexpr int kMaxNP = 17;
constexpr int kMaxBits = block::kMaxCodeLength;  // longest code any decoder accepts
constexpr unsigned kMinMatch = block::kMinMatch;
constexpr unsigned kMaxMatch = block::kMaxMatch;
constexpr std::uint32_t kMaxBlockCodes = 65535;
constexpr std::size_t kChunk = std::size_t{1024} << 10;
constexpr std::size_t kSegment = std::size_t{128} << 10;
constexpr std::uint32_t kPieceCodes = 2048;  // granularity of block boundaries

struct MethodParams {
    unsigned window;
    int np;
    int pbit;
    int min_nc = 0;  // C-tree lengths written at least this far (trailing zeros included)
};

inline MethodParams params_of(Method m) {
    switch (m) {
        case Method::lh5: return {8192, 14, 4};
        case Method::lh6: return {32768, 16, 5};
        case Method::lh7: return {65536, 17, 5};
    }
    return {8192, 14, 4};
}

// A literal (sym < 256) or a match (sym = 256 + length - 3, off = distance - 1).
struct Token {
    std::uint16_t sym;
    std::uint16_t off;
};

inline int slot_of(unsigned off) { return off ? std::bit_width(off) : 0; }

struct Histogram {
    std::array<std::uint32_t, kNC> c{};
    std::array<std::uint32_t, kMaxNP> p{};
    void add(const Token& t) {
        ++c[t.sym];
        if (t.sym >= 256) ++p[slot_of(t.off)];
    }
    void add(const Histogram& o) {
        for (int i = 0; i < kNC; ++i) c[i] += o.c[i];
        for (int i = 0; i < kMaxNP; ++i) p[i] += o.p[i];
    }
};

// The three trees of one block.
struct Codes {
    std::array<std::uint8_t, kNC> c_len{};
    std::array<std::uint16_t, kNC> c_code{};
    std::array<std::uint8_t, kMaxNP> p_len{};
    std::array<std::uint16_t, kMaxNP> p_code{};
    int p_single = -1;  // single-symbol position tree: its symbol

    std::array<std::uint8_t, kNT> t_len{};
    std::array<std::uint16_t, kNT> t_code{};
    int t_single = -1;
    // The C-tree lengths as pre-tree symbols with their extra bits.
    struct PreSym {
        std::uint8_t sym;
        std::uint8_t extra_bits;
        std::uint16_t extra;
    };
    std::vector<PreSym> pre;
    int n_c = 0;
    std::uint64_t header_bits = 0;
};

inline unsigned length_value_bits(unsigned v) { return v < 7 ? 3 : v - 3; }

// Builds the three trees of a block from its histogram, their run-length form and the size in
// bits of the block header.
void build_codes(const Histogram& h, const MethodParams& mp, Codes& out);

// Bits of the block's codes (header excluded) under `codes`.
inline std::uint64_t body_bits(const Histogram& h, const Codes& codes, int np) {
    std::uint64_t bits = 0;
    for (int i = 0; i < kNC; ++i) bits += std::uint64_t{h.c[i]} * codes.c_len[i];
    for (int i = 0; i < np; ++i)
        bits += std::uint64_t{h.p[i]} * ((codes.p_single >= 0 ? 0 : codes.p_len[i]) + (i > 1 ? i - 1 : 0));
    return bits;
}

// Writes one block: its header, then `count` tokens under the codes `c`.
void write_block(BitWriter& w, const Token* toks, std::size_t count, const Codes& c, const MethodParams& mp);

// Prices for the parser, in bits.
struct Costs {
    std::array<std::uint32_t, 256> lit{};
    std::array<std::uint32_t, kMaxMatch + 1> len{};  // index = match length
    std::array<std::uint32_t, kMaxNP> slot{};        // position code + extra bits

    void from(const Codes& c, int np) {
        unsigned maxc = 1;
        for (auto l : c.c_len) maxc = std::max<unsigned>(maxc, l);
        // A symbol without a code would need one; price it a little above the longest code.
        const unsigned unused = std::min(maxc + 2, 18u);
        for (int i = 0; i < 256; ++i) lit[i] = c.c_len[i] ? c.c_len[i] : unused;
        for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
            const auto s = 256 + l - kMinMatch;
            len[l] = c.c_len[s] ? c.c_len[s] : unused;
        }
        unsigned maxp = 1;
        for (int i = 0; i < np; ++i) maxp = std::max<unsigned>(maxp, c.p_len[i]);
        for (int i = 0; i < np; ++i) {
            unsigned b;
            if (c.p_single >= 0) b = i == c.p_single ? 0 : 6;
            else b = c.p_len[i] ? c.p_len[i] : std::min(maxp + 2, 18u);
            slot[i] = b + (i > 1 ? i - 1 : 0);
        }
    }
};

struct ChunkResult {
    BitWriter bits;
    struct Recorded {
        std::array<std::uint8_t, kNT> t_len;
        std::array<std::uint8_t, kNC> c_len;
        std::array<std::uint8_t, kMaxNP> p_len;
        int t_single, p_single;
        std::uint32_t codes;
        std::uint64_t bits;
        std::uint32_t matches, max_distance, max_length;
    };
    std::vector<Recorded> blocks;
    bool gave_up = false;
};

// Encodes one chunk: its segments parsed, cut into blocks and written.
class ChunkEncoder {
public:
    ChunkEncoder(const MethodParams& mp, const EncodeOptions& opt) : mp_(mp), opt_(opt) {
        depth_ = opt.depth ? opt.depth : (mp.window <= 8192 ? 12 : 24);
        nice_ = opt.nice_len ? std::min(opt.nice_len, kMaxMatch) : 128;
        passes_ = opt.passes ? opt.passes : 1;
        block_passes_ = opt.block_passes ? opt.block_passes : 1;
    }

    // Encodes in[start, end) of an input of `total` bytes into `out`. Stops early once the
    // output exceeds `limit` bytes.
    void run(const std::uint8_t* in, std::size_t start, std::size_t end, std::size_t total, std::uint64_t limit,
             ChunkResult& out);

private:
    void find_matches(std::size_t s, std::size_t e);

    // Longest match at each position, no pricing: the first guess when nothing is known yet.
    void parse_greedy(std::size_t a, std::size_t b, std::vector<Token>& toks);

    // Cheapest parse of [a, b) (offsets in the segment) under `c`.
    void parse_optimal(std::size_t a, std::size_t b, const Costs& c, std::vector<Token>& toks);

    static void histogram(const std::vector<Token>& toks, std::size_t from, std::size_t to, Histogram& h);

    std::uint64_t block_cost(const Histogram& h);

    static std::size_t span(const Token& t) { return t.sym < 256 ? 1 : t.sym - 256u + kMinMatch; }

    void segment(std::size_t s, std::size_t e, ChunkResult& out);

    void record(ChunkResult& out, const Codes& c, const Token* toks, std::size_t count, std::uint64_t bits);

    MethodParams mp_;
    const EncodeOptions& opt_;
    unsigned depth_, nice_, passes_, block_passes_;
    const std::uint8_t* in_ = nullptr;
    std::size_t seg_start_ = 0;
    BinaryTreeMatchFinder mf_;
    std::vector<std::uint32_t> first_;
    std::vector<Match> matches_;
    std::vector<std::uint32_t> cost_;
    std::vector<Token> choice_;
    std::vector<Token> toks_, btoks_;
    Codes codes_, scratch_;
    Costs costs_;
    bool have_costs_ = false;
};

// The input of one chunk: the chunk itself, the window before it (where its matches may start)
// and kMaxMatch bytes after it (how far the match finder compares from its last position). No
// chunk needs anything else, so the input is held a few chunks at a time.
struct ChunkInput {
    std::vector<std::uint8_t> bytes;
    std::size_t lo = 0;  // position of bytes[0] in the input
};

// Reads the input in order into the chunks' buffers; what two neighbouring chunks share is
// copied from the previous buffer, so each byte is read from the source once.
class ChunkReader {
public:
    ChunkReader(Source& source, std::size_t size, unsigned window) : src_(source), size_(size), window_(window) {}

    // Fills `out` for chunk c; `prev` holds chunk c - 1 (nullptr for the first).
    void fill(std::size_t c, const ChunkInput* prev, ChunkInput& out);

    // Encodes chunk c from `in` (filled for it). Positions are given relative to the buffer,
    // with the buffer's end as the end of the input: the match finder then reads and finds
    // exactly what it would over the whole input, as it never looks more than kMaxMatch bytes
    // ahead of a position.
    void run(ChunkEncoder& enc, std::size_t c, const ChunkInput& in, std::uint64_t limit, ChunkResult& out) const;

private:
    Source& src_;
    std::size_t size_;
    unsigned window_;
    std::size_t have_ = 0;  // bytes read from the source so far
};

}  // namespace lzh::encoder
