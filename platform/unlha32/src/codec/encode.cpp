// The -lh5-/-lh6-/-lh7- encoder.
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
#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "bitwriter.h"
#include "block_format.h"
#include "codec.h"
#include "encode.h"
#include "encode_matchfinder.h"
#include "huffman.h"

namespace lzh {
namespace {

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

MethodParams params_of(Method m) {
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

void build_codes(const Histogram& h, const MethodParams& mp, Codes& out) {
    const int used = limited_code_lengths(h.c.data(), kNC, kMaxBits, out.c_len.data());
    if (used <= 1) {
        // Two 1-bit codes: the used symbol and a neighbour that never occurs. Some readers
        // reject the single-symbol form for this tree.
        int s = 0;
        while (s < kNC && out.c_len[s] == 0) ++s;
        if (s == kNC) s = 0;
        out.c_len[s] = 1;
        out.c_len[s == 0 ? 1 : s - 1] = 1;
    }
    canonical_codes(out.c_len.data(), kNC, out.c_code.data());

    const int pused = limited_code_lengths(h.p.data(), mp.np, kMaxBits, out.p_len.data());
    out.p_single = -1;
    if (pused <= 1) {
        int s = 0;
        while (s < mp.np && out.p_len[s] == 0) ++s;
        out.p_single = s < mp.np ? s : 0;
        out.p_len.fill(0);
    } else {
        canonical_codes(out.p_len.data(), mp.np, out.p_code.data());
    }

    // Run-length form of the C-tree lengths, then the pre-tree that codes it.
    int n = kNC;
    while (n > 0 && out.c_len[n - 1] == 0) --n;
    n = std::max(n, mp.min_nc);
    out.n_c = n;
    out.pre.clear();
    std::array<std::uint32_t, kNT> tf{};
    auto push = [&](unsigned sym, unsigned bits, unsigned extra) {
        out.pre.push_back(
            {static_cast<std::uint8_t>(sym), static_cast<std::uint8_t>(bits), static_cast<std::uint16_t>(extra)});
        ++tf[sym];
    };
    for (int i = 0; i < n;) {
        if (out.c_len[i] != 0) {
            push(out.c_len[i] + 2u, 0, 0);
            ++i;
            continue;
        }
        int run = 1;
        while (i + run < n && out.c_len[i + run] == 0) ++run;
        i += run;
        if (run <= 2) {
            for (int k = 0; k < run; ++k) push(0, 0, 0);
        } else if (run < 19) {
            push(1, 4, run - 3);
        } else if (run == 19) {  // no single symbol covers 19
            push(0, 0, 0);
            push(1, 4, 15);
        } else {
            push(2, 9, run - 20);
        }
    }
    const int tused = limited_code_lengths(tf.data(), kNT, kMaxBits, out.t_len.data());
    if (tused <= 1) {
        // As for the C tree, two 1-bit codes: bsdtar rejects a single-symbol pre-tree.
        int s = 0;
        while (s < kNT && out.t_len[s] == 0) ++s;
        if (s == kNT) s = 0;
        out.t_len[s] = 1;
        out.t_len[s == 0 ? 1 : s - 1] = 1;
    }
    out.t_single = -1;
    std::uint64_t bits = 16;  // S
    {
        canonical_codes(out.t_len.data(), kNT, out.t_code.data());
        int nt = kNT;
        while (nt > 0 && out.t_len[nt - 1] == 0) --nt;
        bits += 5;
        for (int i = 0; i < nt; ++i) {
            bits += length_value_bits(out.t_len[i]);
            if (i == 2) {
                int k = 0;
                while (k < 3 && 3 + k < nt && out.t_len[3 + k] == 0) ++k;
                bits += 2;
                i += k;
            }
        }
    }
    bits += 9;
    for (const auto& p : out.pre) bits += out.t_len[p.sym] + p.extra_bits;
    if (out.p_single >= 0) {
        bits += 2 * mp.pbit;
    } else {
        int np = mp.np;
        while (np > 0 && out.p_len[np - 1] == 0) --np;
        bits += mp.pbit;
        for (int i = 0; i < np; ++i) bits += length_value_bits(out.p_len[i]);
    }
    out.header_bits = bits;
}

// Bits of the block's codes (header excluded) under `codes`.
std::uint64_t body_bits(const Histogram& h, const Codes& codes, int np) {
    std::uint64_t bits = 0;
    for (int i = 0; i < kNC; ++i) bits += std::uint64_t{h.c[i]} * codes.c_len[i];
    for (int i = 0; i < np; ++i)
        bits += std::uint64_t{h.p[i]} * ((codes.p_single >= 0 ? 0 : codes.p_len[i]) + (i > 1 ? i - 1 : 0));
    return bits;
}

void write_length_value(BitWriter& w, unsigned v) {
    if (v < 7) {
        w.put(v, 3);
    } else {
        w.put(7, 3);
        w.put(((1u << (v - 7)) - 1) << 1, v - 6);
    }
}

void write_block(BitWriter& w, const Token* toks, std::size_t count, const Codes& c, const MethodParams& mp) {
    w.put(static_cast<std::uint32_t>(count), 16);
    if (c.t_single >= 0) {
        w.put(0, 5);
        w.put(static_cast<std::uint32_t>(c.t_single), 5);
    } else {
        int nt = kNT;
        while (nt > 0 && c.t_len[nt - 1] == 0) --nt;
        w.put(static_cast<std::uint32_t>(nt), 5);
        for (int i = 0; i < nt; ++i) {
            write_length_value(w, c.t_len[i]);
            if (i == 2) {
                int k = 0;
                while (k < 3 && 3 + k < nt && c.t_len[3 + k] == 0) ++k;
                w.put(static_cast<std::uint32_t>(k), 2);
                i += k;
            }
        }
    }
    w.put(static_cast<std::uint32_t>(c.n_c), 9);
    for (const auto& p : c.pre) {
        if (c.t_single < 0) w.put(c.t_code[p.sym], c.t_len[p.sym]);
        if (p.extra_bits) w.put(p.extra, p.extra_bits);
    }
    if (c.p_single >= 0) {
        w.put(0, mp.pbit);
        w.put(static_cast<std::uint32_t>(c.p_single), mp.pbit);
    } else {
        int np = mp.np;
        while (np > 0 && c.p_len[np - 1] == 0) --np;
        w.put(static_cast<std::uint32_t>(np), mp.pbit);
        for (int i = 0; i < np; ++i) write_length_value(w, c.p_len[i]);
    }
    const bool psingle = c.p_single >= 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Token t = toks[i];
        w.put(c.c_code[t.sym], c.c_len[t.sym]);
        if (t.sym >= 256) {
            const int s = slot_of(t.off);
            if (!psingle) w.put(c.p_code[s], c.p_len[s]);
            if (s > 1) w.put(t.off & ((1u << (s - 1)) - 1), s - 1);
        }
    }
}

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

// The backward pass of the optimal parse over positions a .. a+n of a segment: cost[i] becomes
// the cheapest price of coding from a+i to the end, choice[i] the code that starts it. `first`
// and `matches` hold the match finder's results by position in the segment. On x86-64 it is
// built twice, for processors with and without 256-bit vectors, as the minimum over lengths
// dominates the parse.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void shortest_path(const std::uint8_t* seg, const std::uint32_t* first, const Match* matches, std::size_t a,
                   std::size_t n, unsigned nice, const Costs& c, std::uint32_t* cost, Token* choice) {
    cost[n] = 0;
    std::uint32_t next = 0;  // cost[i + 1], kept in a register rather than reloaded
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t at = a + i;
        std::uint32_t best = c.lit[seg[at]] + next;
        Token pick{seg[at], 0};
        const std::uint32_t f = first[at], l = first[at + 1];
        if (l > f) {
            const std::size_t maxl = n - i;
            const Match& longest = matches[l - 1];
            if (longest.len >= nice) {
                // A long match: take all of it or nothing, as cutting it rarely pays.
                const unsigned len = static_cast<unsigned>(std::min<std::size_t>(longest.len, maxl));
                if (len >= kMinMatch) {
                    const std::uint32_t v = c.len[len] + c.slot[slot_of(longest.off)] + cost[i + len];
                    if (v <= best) {
                        best = v;
                        pick = {static_cast<std::uint16_t>(256 + len - kMinMatch), longest.off};
                    }
                }
            } else {
                // Each match covers the lengths from just past the previous one up to its
                // own; the cheapest of them is found in two simple passes (the minimum, then
                // the longest length reaching it), which keeps the same choice as trying
                // every length in turn with ties going to the longer one.
                unsigned len = kMinMatch;
                const std::uint32_t* after = cost + i;
                for (std::uint32_t k = f; k < l; ++k) {
                    const Match m = matches[k];
                    const unsigned stop = static_cast<unsigned>(std::min<std::size_t>(m.len, maxl));
                    if (len <= stop) {
                        std::uint32_t low = std::numeric_limits<std::uint32_t>::max();
                        for (unsigned x = len; x <= stop; ++x) low = std::min(low, c.len[x] + after[x]);
                        const std::uint32_t v = low + c.slot[slot_of(m.off)];
                        if (v <= best) {
                            unsigned at = stop;
                            while (c.len[at] + after[at] != low) --at;
                            best = v;
                            pick = {static_cast<std::uint16_t>(256 + at - kMinMatch), m.off};
                        }
                        len = stop + 1;
                    }
                    if (stop == maxl) break;
                }
            }
        }
        cost[i] = best;
        next = best;
        choice[i] = pick;
    }
}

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
             ChunkResult& out) {
        in_ = in;
        out.bits.clear();
        out.blocks.clear();
        out.gave_up = false;
        const std::size_t base = start - std::min<std::size_t>(start, mp_.window);
        mf_.reset(in, base, total, mp_.window, nice_, depth_);
        while (mf_.position() < start) mf_.skip();
        have_costs_ = false;
        for (std::size_t s = start; s < end; s += kSegment) {
            const std::size_t e = std::min(end, s + kSegment);
            segment(s, e, out);
            if (limit && out.bits.bit_count() / 8 > limit) {
                out.gave_up = true;
                break;
            }
        }
        out.bits.finish();
    }

private:
    void find_matches(std::size_t s, std::size_t e) {
        const std::size_t n = e - s;
        first_.resize(n + 1);
        // Written in place: the array only grows, so after the first segments it is large enough.
        const std::size_t room = depth_ + 1;  // most matches one position can give
        if (matches_.size() < 2 * n + room) matches_.resize(2 * n + room);
        std::size_t used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            first_[i] = static_cast<std::uint32_t>(used);
            if (matches_.size() - used < room) matches_.resize(2 * matches_.size());
            used += mf_.find(matches_.data() + used);
        }
        first_[n] = static_cast<std::uint32_t>(used);
    }

    // Longest match at each position, no pricing: the first guess when nothing is known yet.
    void parse_greedy(std::size_t a, std::size_t b, std::vector<Token>& toks) {
        toks.clear();
        const std::uint8_t* seg = in_ + seg_start_;
        for (std::size_t i = a; i < b;) {
            const std::uint32_t f = first_[i], l = first_[i + 1];
            unsigned len = 0, off = 0;
            if (l > f) {
                len = std::min<std::size_t>(matches_[l - 1].len, b - i);
                off = matches_[l - 1].off;
            }
            if (len >= kMinMatch) {
                toks.push_back({static_cast<std::uint16_t>(256 + len - kMinMatch), static_cast<std::uint16_t>(off)});
                i += len;
            } else {
                toks.push_back({seg[i], 0});
                ++i;
            }
        }
    }

    // Cheapest parse of [a, b) (offsets in the segment) under `c`.
    void parse_optimal(std::size_t a, std::size_t b, const Costs& c, std::vector<Token>& toks) {
        const std::size_t n = b - a;
        cost_.resize(n + 1);
        choice_.resize(n + 1);
        shortest_path(in_ + seg_start_, first_.data(), matches_.data(), a, n, nice_, c, cost_.data(), choice_.data());
        toks.clear();
        for (std::size_t i = 0; i < n;) {
            const Token t = choice_[i];
            toks.push_back(t);
            i += t.sym < 256 ? 1 : t.sym - 256 + kMinMatch;
        }
    }

    static void histogram(const std::vector<Token>& toks, std::size_t from, std::size_t to, Histogram& h) {
        h = Histogram{};
        for (std::size_t i = from; i < to; ++i) h.add(toks[i]);
    }

    std::uint64_t block_cost(const Histogram& h) {
        build_codes(h, mp_, scratch_);
        return scratch_.header_bits + body_bits(h, scratch_, mp_.np);
    }

    static std::size_t span(const Token& t) { return t.sym < 256 ? 1 : t.sym - 256u + kMinMatch; }

    void segment(std::size_t s, std::size_t e, ChunkResult& out) {
        seg_start_ = s;
        const std::size_t n = e - s;
        find_matches(s, e);
        Histogram h;
        if (!have_costs_) {
            parse_greedy(0, n, toks_);
            histogram(toks_, 0, toks_.size(), h);
            build_codes(h, mp_, codes_);
            costs_.from(codes_, mp_.np);
        }
        for (unsigned p = 0; p < passes_; ++p) {
            parse_optimal(0, n, costs_, toks_);
            histogram(toks_, 0, toks_.size(), h);
            build_codes(h, mp_, codes_);
            costs_.from(codes_, mp_.np);
        }

        // Blocks: start from pieces of kPieceCodes codes and merge neighbours while that saves bits.
        struct Piece {
            std::size_t tok_begin, tok_end, byte_begin, byte_end;
            Histogram h;
            std::uint64_t cost;
        };
        std::vector<Piece> pieces;
        {
            std::size_t byte = 0;
            for (std::size_t t = 0; t < toks_.size();) {
                Piece pc;
                pc.tok_begin = t;
                pc.byte_begin = byte;
                const std::size_t te = std::min(toks_.size(), t + kPieceCodes);
                for (; t < te; ++t) byte += span(toks_[t]);
                pc.tok_end = te;
                pc.byte_end = byte;
                histogram(toks_, pc.tok_begin, pc.tok_end, pc.h);
                pc.cost = block_cost(pc.h);
                pieces.push_back(pc);
            }
        }
        std::vector<std::int64_t> gain(pieces.size());
        std::vector<std::uint64_t> merged_cost(pieces.size());
        auto eval = [&](std::size_t i) {  // gain of merging pieces i and i+1
            const Piece& x = pieces[i];
            const Piece& y = pieces[i + 1];
            if (y.tok_end - x.tok_begin > kMaxBlockCodes) {
                gain[i] = std::numeric_limits<std::int64_t>::min();
                return;
            }
            Histogram m = x.h;
            m.add(y.h);
            merged_cost[i] = block_cost(m);
            gain[i] = static_cast<std::int64_t>(x.cost + y.cost) - static_cast<std::int64_t>(merged_cost[i]);
        };
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) eval(i);
        while (pieces.size() > 1) {
            std::size_t best = 0;
            for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
                if (gain[i] > gain[best]) best = i;
            if (gain[best] <= 0) break;
            Piece& x = pieces[best];
            const Piece& y = pieces[best + 1];
            x.h.add(y.h);
            x.tok_end = y.tok_end;
            x.byte_end = y.byte_end;
            x.cost = merged_cost[best];
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(best) + 1);
            gain.erase(gain.begin() + static_cast<std::ptrdiff_t>(best) + 1);
            merged_cost.erase(merged_cost.begin() + static_cast<std::ptrdiff_t>(best) + 1);
            if (best + 1 < pieces.size()) eval(best);
            if (best > 0) eval(best - 1);
        }

        // Each block re-parsed with its own codes, then written with the codes of its final parse.
        for (const Piece& pc : pieces) {
            build_codes(pc.h, mp_, codes_);
            for (unsigned p = 0; p < block_passes_; ++p) {
                costs_.from(codes_, mp_.np);
                parse_optimal(pc.byte_begin, pc.byte_end, costs_, btoks_);
                histogram(btoks_, 0, btoks_.size(), h);
                build_codes(h, mp_, codes_);
            }
            // Re-parsing may add codes; keep every block within the 16-bit count.
            for (std::size_t t = 0; t < btoks_.size(); t += kMaxBlockCodes) {
                const std::size_t te = std::min(btoks_.size(), t + kMaxBlockCodes);
                if (t != 0 || te != btoks_.size()) {
                    histogram(btoks_, t, te, h);
                    build_codes(h, mp_, codes_);
                }
                const std::uint64_t before = out.bits.bit_count();
                write_block(out.bits, btoks_.data() + t, te - t, codes_, mp_);
                if (opt_.on_block) record(out, codes_, btoks_.data() + t, te - t, out.bits.bit_count() - before);
            }
            costs_.from(codes_, mp_.np);
        }
        have_costs_ = true;
    }

    void record(ChunkResult& out, const Codes& c, const Token* toks, std::size_t count, std::uint64_t bits) {
        ChunkResult::Recorded r;
        r.matches = r.max_distance = r.max_length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (toks[i].sym < 256) continue;
            ++r.matches;
            r.max_distance = std::max<std::uint32_t>(r.max_distance, toks[i].off + 1u);
            r.max_length = std::max<std::uint32_t>(r.max_length, toks[i].sym - 256u + kMinMatch);
        }
        r.t_len = c.t_len;
        r.c_len = c.c_len;
        r.p_len = c.p_len;
        r.t_single = c.t_single;
        r.p_single = c.p_single;
        r.codes = static_cast<std::uint32_t>(count);
        r.bits = bits;
        out.blocks.push_back(r);
    }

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

void deliver(const ChunkResult& r, BitJoiner& joiner, const EncodeOptions& opt, int np) {
    joiner.append(r.bits.bytes().data(), r.bits.finished_bits());
    if (!opt.on_block) return;
    for (const auto& b : r.blocks) {
        BlockInfo info;
        info.codes = b.codes;
        info.pre_len = b.t_len.data();
        info.pre_single = b.t_single;
        info.c_len = b.c_len.data();
        info.p_len = b.p_len.data();
        info.p_single = b.p_single;
        info.np = np;
        info.bits = b.bits;
        info.matches = b.matches;
        info.max_distance = b.max_distance;
        info.max_length = b.max_length;
        opt.on_block(info);
    }
}

// Cores this process may run on: fewer than the machine has when it is pinned to some of them,
// where more threads than cores would only take turns and evict each other's tables.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    return std::thread::hardware_concurrency();
}

EncodeStats finish(BitJoiner& joiner) {
    EncodeStats st;
    st.packed_size = joiner.finish();
    return st;
}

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
    void fill(std::size_t c, const ChunkInput* prev, ChunkInput& out) {
        const std::size_t s = c * kChunk, e = std::min(size_, s + kChunk);
        const std::size_t lo = s - std::min<std::size_t>(s, window_);
        const std::size_t hi = std::min(size_, e + kMaxMatch);
        out.bytes.resize(hi - lo);
        out.lo = lo;
        if (have_ > lo) std::memcpy(out.bytes.data(), prev->bytes.data() + (lo - prev->lo), have_ - lo);
        if (hi > have_) src_.read(out.bytes.data() + (have_ - lo), hi - have_);
        have_ = hi;
    }

    // Encodes chunk c from `in` (filled for it). Positions are given relative to the buffer,
    // with the buffer's end as the end of the input: the match finder then reads and finds
    // exactly what it would over the whole input, as it never looks more than kMaxMatch bytes
    // ahead of a position.
    void run(ChunkEncoder& enc, std::size_t c, const ChunkInput& in, std::uint64_t limit, ChunkResult& out) const {
        const std::size_t s = c * kChunk, e = std::min(size_, s + kChunk);
        enc.run(in.bytes.data(), s - in.lo, e - in.lo, in.bytes.size(), limit, out);
    }

private:
    Source& src_;
    std::size_t size_;
    unsigned window_;
    std::size_t have_ = 0;  // bytes read from the source so far
};

class MemorySource final : public Source {
public:
    explicit MemorySource(const std::uint8_t* in) : at_(in) {}
    void read(std::uint8_t* out, std::size_t size) override {
        std::memcpy(out, at_, size);
        at_ += size;
    }

private:
    const std::uint8_t* at_;
};

}  // namespace

EncodeStats encode(Source& source, std::uint64_t size64, Method method, Sink& sink, std::uint64_t give_up_above,
                   const EncodeOptions& options) {
    if (size64 > std::numeric_limits<std::size_t>::max()) throw std::length_error("input too large");
    const std::size_t size = static_cast<std::size_t>(size64);
    MethodParams mp = params_of(method);
    // bsdtar fails on -lh5- streams of 7 bytes or less (a 1- or 2-byte file), while 7z rejects
    // padding after the last code; writing the C-tree lengths out to the last symbol makes the
    // stream long enough. Only tiny inputs, which the container stores uncompressed anyway.
    if (size < 16) mp.min_nc = kNC;
    BitJoiner joiner(sink);
    ChunkReader reader(source, size, mp.window);
    const std::size_t nchunks = (size + kChunk - 1) / kChunk;
    unsigned threads = options.threads;
    if (threads == 0) threads = std::clamp(usable_cores(), 1u, 8u);
    if (threads > nchunks) threads = static_cast<unsigned>(std::max<std::size_t>(nchunks, 1));
    auto limit_now = [&]() -> std::uint64_t {
        if (!give_up_above) return 0;
        const std::uint64_t done = joiner.bytes_so_far();
        return done >= give_up_above ? 1 : give_up_above - done;
    };
    auto over = [&] { return give_up_above && joiner.bytes_so_far() > give_up_above; };

    if (threads <= 1) {
        ChunkEncoder enc(mp, options);
        ChunkResult r;
        ChunkInput inputs[2];
        for (std::size_t c = 0; c < nchunks; ++c) {
            ChunkInput& in = inputs[c % 2];
            reader.fill(c, c ? &inputs[(c - 1) % 2] : nullptr, in);
            reader.run(enc, c, in, limit_now(), r);
            deliver(r, joiner, options, mp.np);
            if (r.gave_up || over()) break;
        }
        return finish(joiner);
    }

    // Workers take chunks in order; at most `window` chunks are read ahead of the one being
    // written, each with its input and its result in the slot c % window.
    const std::size_t window = 2 * static_cast<std::size_t>(threads);
    std::vector<ChunkInput> inputs(window);
    std::vector<ChunkResult> slots(window);
    std::vector<char> ready(window, 0);
    std::mutex mu;
    std::condition_variable cv;
    std::size_t next_claim = 0, filled = 0;
    bool stop = false;
    std::exception_ptr failure;
    std::uint64_t limit = 0;  // per-chunk give-up limit, refreshed as output is written
    limit = limit_now();

    auto worker = [&] {
        ChunkEncoder enc(mp, options);
        for (;;) {
            std::size_t c;
            std::uint64_t lim;
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stop || next_claim >= nchunks || next_claim < filled; });
                if (stop || next_claim >= nchunks) return;
                c = next_claim++;
                lim = limit;
            }
            try {
                reader.run(enc, c, inputs[c % window], lim, slots[c % window]);
            } catch (...) {
                std::lock_guard lk(mu);
                if (!failure) failure = std::current_exception();
                stop = true;
                cv.notify_all();
                return;
            }
            std::lock_guard lk(mu);
            ready[c % window] = 1;
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    // The calling thread reads the input and writes the results. A slot is filled again only
    // after its chunk was written, and no worker takes a chunk before its input is in place.
    std::exception_ptr own_failure;
    try {
        std::size_t next_fill = 0;
        for (std::size_t c = 0; c < nchunks; ++c) {
            for (; next_fill < nchunks && next_fill < c + window; ++next_fill) {
                reader.fill(next_fill, next_fill ? &inputs[(next_fill - 1) % window] : nullptr,
                            inputs[next_fill % window]);
                std::lock_guard lk(mu);
                filled = next_fill + 1;
                cv.notify_all();
            }
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stop || ready[c % window]; });
                if (stop) break;
            }
            ChunkResult& r = slots[c % window];
            deliver(r, joiner, options, mp.np);
            const bool quit = r.gave_up || over();
            std::lock_guard lk(mu);
            ready[c % window] = 0;
            limit = limit_now();
            if (quit) stop = true;
            cv.notify_all();
            if (quit) break;
        }
    } catch (...) {
        own_failure = std::current_exception();
        std::lock_guard lk(mu);
        stop = true;
        cv.notify_all();
    }
    for (auto& t : pool) t.join();
    if (own_failure) std::rethrow_exception(own_failure);
    if (failure) std::rethrow_exception(failure);
    return finish(joiner);
}

EncodeStats encode(const std::uint8_t* in, std::size_t size, Method method, Sink& sink, std::uint64_t give_up_above,
                   const EncodeOptions& options) {
    MemorySource source(in);
    return encode(source, size, method, sink, give_up_above, options);
}

EncodeStats encode(const std::uint8_t* in, std::size_t size, Method method, Sink& sink, std::uint64_t give_up_above) {
    return encode(in, size, method, sink, give_up_above, EncodeOptions{});
}

EncodeStats encode(Source& source, std::uint64_t size, Method method, Sink& sink, std::uint64_t give_up_above) {
    return encode(source, size, method, sink, give_up_above, EncodeOptions{});
}

}  // namespace lzh
