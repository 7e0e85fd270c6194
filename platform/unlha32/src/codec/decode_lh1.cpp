// Decoder of -lh1-: LZ77 over a 4 KiB window with an adaptive Huffman code for literals and match
// lengths (314 symbols: 256 bytes and lengths 3..60) and a fixed code for the upper six bits of
// the match position, followed by its lower six bits. The window starts out filled with spaces,
// and the encoders of this method do match against that initial content.
#include <cstring>
#include <memory>

#include "bitreader.h"
#include "decode_internal.h"

namespace lzh::detail {
namespace {

constexpr unsigned kWindow = 4096;
constexpr unsigned kMaxMatch = 60;
constexpr unsigned kSymbols = 256 - 2 + kMaxMatch;  // 314
constexpr unsigned kNodes = kSymbols * 2 - 1;       // 627
constexpr unsigned kRoot = kNodes - 1;
constexpr unsigned kMaxFreq = 0x8000;

// The adaptive tree: nodes kept in order of non-decreasing frequency (the sibling property);
// son[] of an inner node is its first child (the second is son + 1); leaves are stored as
// kNodes + symbol.
class AdaptiveTree {
public:
    AdaptiveTree() {
        for (unsigned i = 0; i < kSymbols; ++i) {
            freq_[i] = 1;
            son_[i] = static_cast<std::uint16_t>(i + kNodes);
            parent_[i + kNodes] = static_cast<std::uint16_t>(i);
        }
        for (unsigned i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
            freq_[j] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
            son_[j] = static_cast<std::uint16_t>(i);
            parent_[i] = parent_[i + 1] = static_cast<std::uint16_t>(j);
        }
        freq_[kNodes] = 0xFFFF;  // sentinel for the search in update()
        parent_[kRoot] = 0;
    }

    unsigned decode(BitReader& in) {
        unsigned c = son_[kRoot];
        // A path has at most kNodes steps; the reader is refilled every 32 bits.
        unsigned taken = 0;
        in.refill();
        while (c < kNodes) {
            if (++taken == 48) {
                in.refill();
                taken = 0;
            }
            c = son_[c + in.get(1)];
        }
        c -= kNodes;
        update(c);
        return c;
    }

private:
    // Halves all frequencies and rebuilds the tree from the leaves.
    void rebuild() {
        unsigned j = 0;
        for (unsigned i = 0; i < kNodes; ++i) {
            if (son_[i] >= kNodes) {
                freq_[j] = static_cast<std::uint16_t>((freq_[i] + 1) / 2);
                son_[j] = son_[i];
                ++j;
            }
        }
        for (unsigned i = 0, k = kSymbols; k < kNodes; i += 2, ++k) {
            const unsigned f = freq_[k] = static_cast<std::uint16_t>(freq_[i] + freq_[i + 1]);
            unsigned at = k;
            while (at > 0 && f < freq_[at - 1]) --at;
            std::memmove(&freq_[at + 1], &freq_[at], (k - at) * sizeof freq_[0]);
            freq_[at] = static_cast<std::uint16_t>(f);
            std::memmove(&son_[at + 1], &son_[at], (k - at) * sizeof son_[0]);
            son_[at] = static_cast<std::uint16_t>(i);
        }
        for (unsigned i = 0; i < kNodes; ++i) {
            const unsigned k = son_[i];
            if (k >= kNodes) parent_[k] = static_cast<std::uint16_t>(i);
            else parent_[k] = parent_[k + 1] = static_cast<std::uint16_t>(i);
        }
    }

    void update(unsigned sym) {
        if (freq_[kRoot] == kMaxFreq) rebuild();
        unsigned c = parent_[sym + kNodes];
        do {
            const unsigned k = ++freq_[c];
            unsigned l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {}
                --l;
                freq_[c] = freq_[l];
                freq_[l] = static_cast<std::uint16_t>(k);
                const unsigned i = son_[c];
                parent_[i] = static_cast<std::uint16_t>(l);
                if (i < kNodes) parent_[i + 1] = static_cast<std::uint16_t>(l);
                const unsigned j = son_[l];
                son_[l] = static_cast<std::uint16_t>(i);
                parent_[j] = static_cast<std::uint16_t>(c);
                if (j < kNodes) parent_[j + 1] = static_cast<std::uint16_t>(c);
                son_[c] = static_cast<std::uint16_t>(j);
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

    std::uint16_t freq_[kNodes + 1];
    std::uint16_t son_[kNodes];
    std::uint16_t parent_[kNodes + kSymbols];
};

// Fixed code of the upper six position bits: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7
// and 16 of 8, assigned in canonical order. Indexed by the next 8 bits: (upper bits, length).
struct PositionTable {
    std::uint8_t upper[256];
    std::uint8_t length[256];
    constexpr PositionTable() : upper(), length() {
        const unsigned counts[6] = {1, 3, 8, 12, 24, 16};
        unsigned index = 0, sym = 0;
        for (unsigned g = 0; g < 6; ++g) {
            const unsigned len = 3 + g, span = 1u << (8 - len);
            for (unsigned n = 0; n < counts[g]; ++n, ++sym)
                for (unsigned k = 0; k < span; ++k, ++index) {
                    upper[index] = static_cast<std::uint8_t>(sym);
                    length[index] = static_cast<std::uint8_t>(len);
                }
        }
    }
};
constexpr PositionTable kPositions;

}  // namespace

void decode_lh1(const Packed& in, std::uint64_t out_size, Sink& sink) {
    BitReader bits(in);
    auto tree = std::make_unique<AdaptiveTree>();
    RingOutput out(sink, out_size, kWindow, ' ');
    out.set_pos(kWindow - kMaxMatch);
    while (!out.done()) {
        const unsigned c = tree->decode(bits);
        if (c < 256) {
            out.put(static_cast<std::uint8_t>(c));
            continue;
        }
        bits.refill();
        const unsigned head = bits.peek(8);
        bits.skip(kPositions.length[head]);
        const unsigned distance = ((kPositions.upper[head] << 6) | bits.get(6)) + 1;
        out.copy_from(out.pos() - distance, c - 253);
    }
    bits.finish();
    out.flush();
}

}  // namespace lzh::detail
