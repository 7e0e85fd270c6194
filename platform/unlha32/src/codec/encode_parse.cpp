// The chunk encoder: the matches of each segment, its greedy and optimal parses, the blocks it
// is cut into where the statistics change, and each block re-parsed with its own codes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "encode_internal.h"

namespace lzh::encoder {
namespace {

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

}  // namespace

void ChunkEncoder::run(const std::uint8_t* in, std::size_t start, std::size_t end, std::size_t total,
                       std::uint64_t limit, ChunkResult& out) {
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

// The helpers below serve run() and segment() in this file only; inline, as they were when
// defined in the class.
inline void ChunkEncoder::find_matches(std::size_t s, std::size_t e) {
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

inline void ChunkEncoder::parse_greedy(std::size_t a, std::size_t b, std::vector<Token>& toks) {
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

inline void ChunkEncoder::parse_optimal(std::size_t a, std::size_t b, const Costs& c, std::vector<Token>& toks) {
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

inline void ChunkEncoder::histogram(const std::vector<Token>& toks, std::size_t from, std::size_t to, Histogram& h) {
    h = Histogram{};
    for (std::size_t i = from; i < to; ++i) h.add(toks[i]);
}

inline std::uint64_t ChunkEncoder::block_cost(const Histogram& h) {
    build_codes(h, mp_, scratch_);
    return scratch_.header_bits + body_bits(h, scratch_, mp_.np);
}

inline void ChunkEncoder::segment(std::size_t s, std::size_t e, ChunkResult& out) {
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

inline void ChunkEncoder::record(ChunkResult& out, const Codes& c, const Token* toks, std::size_t count,
                                 std::uint64_t bits) {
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

}  // namespace lzh::encoder
