// Huffman code construction for the encoders: optimal length-limited code lengths
// (package-merge) and canonical codes in the order the decoders expect.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace lzh {

// Sets len[0..n) to optimal code lengths of at most max_len bits for the weights freq[0..n);
// symbols of weight 0 get length 0. With two or more used symbols the code is complete
// (the sum of 2^-len is exactly 1). With one used symbol it gets length 1 and the caller
// decides how to complete the code. Returns the number of used symbols.
// Needs the used count to be at most 2^max_len; max_len <= 16.
inline int limited_code_lengths(const std::uint32_t* freq, int n, int max_len, std::uint8_t* len) {
    std::array<std::uint16_t, 1024> order;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i]) order[used++] = static_cast<std::uint16_t>(i);
    }
    if (used == 0) return 0;
    if (used == 1) {
        len[order[0]] = 1;
        return 1;
    }
    // By weight, equal weights in symbol order (an in-place sort with the index as tie-break
    // gives the stable order without a merge buffer).
    std::sort(order.begin(), order.begin() + used,
              [freq](std::uint16_t a, std::uint16_t b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });

    // Plain Huffman first, by the two-queue method over the sorted weights (leaves are nodes
    // 0..used-1, merged nodes follow in the order they are made, which is by weight). When no
    // code comes out longer than the limit, that code is already optimal and the far costlier
    // package-merge below is not needed.
    {
        std::array<std::uint64_t, 2 * 1024> nw;
        std::array<std::uint16_t, 2 * 1024> parent;
        std::array<std::uint8_t, 2 * 1024> depth;
        for (int i = 0; i < used; ++i) nw[i] = freq[order[i]];
        int leaf = 0, inner = used, made = used;
        auto take = [&]() {
            if (leaf < used && (inner >= made || nw[leaf] <= nw[inner])) return leaf++;
            return inner++;
        };
        for (int k = 0; k < used - 1; ++k) {
            const int x = take(), y = take();
            nw[made] = nw[x] + nw[y];
            parent[x] = parent[y] = static_cast<std::uint16_t>(made);
            ++made;
        }
        const int root = 2 * used - 2;  // the last node made
        bool fits = true;
        for (int node = root - 1; node >= 0; --node) {
            const int up = parent[node];
            const int d = up == root ? 1 : depth[up] + 1;
            if (d > max_len) {
                fits = false;
                break;
            }
            depth[node] = static_cast<std::uint8_t>(d);
        }
        if (fits) {
            for (int i = 0; i < used; ++i) len[order[i]] = depth[i];
            return used;
        }
    }

    // Package-merge, built from the deepest level upwards. Each level's list is the merge of
    // the leaves with the pairs (packages) of the level below; only whether each item is a
    // leaf needs keeping, because leaves appear in every list in the same sorted order.
    // Called for every trial block, so the work arrays are left uninitialised: each entry is
    // written before it is read.
    std::array<std::uint64_t, 1024> w, prev, pkg;
    for (int i = 0; i < used; ++i) w[i] = freq[order[i]];
    std::array<std::uint8_t, 16 * 2 * 1024> is_leaf;
    auto leaf_flags = [&](int level) { return is_leaf.data() + static_cast<std::size_t>(level - 1) * 2 * used; };

    int prev_size = used;
    std::copy(w.begin(), w.begin() + used, prev.begin());
    std::fill(leaf_flags(max_len), leaf_flags(max_len) + used, 1);
    for (int level = max_len - 1; level >= 1; --level) {
        const int npkg = prev_size / 2;
        for (int k = 0; k < npkg; ++k) pkg[k] = prev[2 * k] + prev[2 * k + 1];
        std::uint8_t* flags = leaf_flags(level);
        int a = 0, b = 0, out = 0;
        const int limit = 2 * used - 1;  // never need more than 2n-2 items
        while ((a < used || b < npkg) && out < limit) {
            if (b >= npkg || (a < used && w[a] <= pkg[b])) {
                prev[out] = w[a++];
                flags[out++] = 1;
            } else {
                prev[out] = pkg[b++];
                flags[out++] = 0;
            }
        }
        prev_size = out;
    }
    // Select the 2n-2 cheapest items of the top list and walk down, counting how often each
    // leaf is chosen: that count is its code length.
    int take = 2 * used - 2;
    for (int level = 1; level <= max_len && take > 0; ++level) {
        const std::uint8_t* flags = leaf_flags(level);
        int leaves = 0;
        for (int i = 0; i < take; ++i) leaves += flags[i];
        for (int i = 0; i < leaves; ++i) ++len[order[i]];
        take = 2 * (take - leaves);
    }
    return used;
}

// Canonical codes for the lengths len[0..n): shorter codes first, equal lengths in symbol order.
inline void canonical_codes(const std::uint8_t* len, int n, std::uint16_t* code) {
    std::array<std::uint32_t, 18> count{}, next{};
    for (int i = 0; i < n; ++i) ++count[len[i]];
    count[0] = 0;
    std::uint32_t c = 0;
    for (int bits = 1; bits <= 17; ++bits) {
        c = (c + count[bits - 1]) << 1;
        next[bits] = c;
    }
    for (int i = 0; i < n; ++i)
        if (len[i]) code[i] = static_cast<std::uint16_t>(next[len[i]]++);
        else code[i] = 0;
}

}  // namespace lzh
