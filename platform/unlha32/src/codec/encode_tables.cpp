// The Huffman trees of a block: code lengths limited to what every decoder accepts, the
// run-length form of the literal/length tree under its pre-tree, the header's size, and the
// block written with them.
#include <algorithm>
#include <array>

#include "encode_internal.h"
#include "huffman.h"

namespace lzh::encoder {
namespace {

// A tree of `n` symbols in which at most one occurs gets two 1-bit codes: the one used (symbol 0
// when none is) and a neighbour that never occurs. Some readers reject the single-symbol form of
// the literal/length tree, and bsdtar that of the pre-tree.
void give_two_codes(std::uint8_t* len, int n) {
    int s = 0;
    while (s < n && len[s] == 0) ++s;
    if (s == n) s = 0;
    len[s] = 1;
    len[s == 0 ? 1 : s - 1] = 1;
}

}  // namespace

void build_codes(const Histogram& h, const MethodParams& mp, Codes& out) {
    const int used = limited_code_lengths(h.c.data(), kNC, kMaxBits, out.c_len.data());
    if (used <= 1) give_two_codes(out.c_len.data(), kNC);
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
    if (tused <= 1) give_two_codes(out.t_len.data(), kNT);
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

namespace {

void write_length_value(BitWriter& w, unsigned v) {
    if (v < 7) {
        w.put(v, 3);
    } else {
        w.put(7, 3);
        w.put(((1u << (v - 7)) - 1) << 1, v - 6);
    }
}

}  // namespace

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

}  // namespace lzh::encoder
