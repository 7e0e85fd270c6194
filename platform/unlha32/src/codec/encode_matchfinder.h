// Binary-tree match finder for the encoders. Every position is inserted into a binary search
// tree of the strings that start in the window before it (one tree per 3-byte hash), which
// yields, for each position, the nearest match of every length that can be improved on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_format.h"

namespace lzh {

struct Match {
    std::uint16_t len;  // 3..256
    std::uint16_t off;  // distance - 1
};

class BinaryTreeMatchFinder {
public:
    // `window`: largest distance; `nice_len`: matches this long end the search (and are then
    // extended up to `max_len` directly); `depth`: tree nodes visited at most per position.
    void reset(const std::uint8_t* data, std::size_t base, std::size_t end, unsigned window, unsigned nice_len,
               unsigned depth, unsigned max_len = block::kMaxMatch) {
        data_ = data;
        base_ = base;
        end_ = end;
        window_ = window;
        cyc_ = window + 1;
        nice_ = nice_len;
        depth_ = depth;
        max_len_ = max_len;
        head_.assign(kHashSize, 0);
        son_.assign(2 * static_cast<std::size_t>(cyc_), 0);
        cyc_pos_ = 0;
        pos_ = base;
    }

    std::size_t position() const { return pos_; }

    // Finds the matches at the current position (lengths strictly increasing, each with the
    // smallest distance found for it), inserts the position and moves to the next one.
    // Returns the number of matches written to out (at most depth + 1).
    unsigned find(Match* out) { return step(out); }

    // Inserts the current position without reporting matches.
    void skip() { step(nullptr); }

private:
    static constexpr unsigned kHashBits = 16;
    static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;

    // Length of the common prefix of a and b, known to be at least `len`, at most `limit`.
    // Compares eight bytes at a time and never reads at or past `limit`.
    static unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned len, unsigned limit) {
        while (len + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                return len + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
#else
                return len + static_cast<unsigned>(__builtin_clzll(x ^ y)) / 8;
#endif
            }
            len += 8;
        }
        while (len < limit && a[len] == b[len]) ++len;
        return len;
    }

    unsigned step(Match* out) {
        const std::size_t avail = end_ - pos_;
        const std::uint32_t rel = static_cast<std::uint32_t>(pos_ - base_ + 1);  // 0 marks "none"
        const std::uint32_t cyc_pos = cyc_pos_;
        if (++cyc_pos_ == cyc_) cyc_pos_ = 0;
        ++pos_;
        if (avail < 3) return 0;
        const std::uint8_t* cur = data_ + (pos_ - 1);
        const unsigned len_limit = avail < nice_ ? static_cast<unsigned>(avail) : nice_;
        const std::uint32_t h = ((static_cast<std::uint32_t>(cur[0]) | static_cast<std::uint32_t>(cur[1]) << 8 |
                                  static_cast<std::uint32_t>(cur[2]) << 16) *
                                 2654435761u) >>
                                (32 - kHashBits);
        std::uint32_t cur_match = head_[h];
        head_[h] = rel;
        if (avail > 3) {
            // The walk is a chain of dependent loads; start fetching the first node of the next
            // position's walk (its tree links and its bytes) while this one runs.
            const std::uint32_t next_h =
                ((static_cast<std::uint32_t>(cur[1]) | static_cast<std::uint32_t>(cur[2]) << 8 |
                  static_cast<std::uint32_t>(cur[3]) << 16) *
                 2654435761u) >>
                (32 - kHashBits);
            const std::uint32_t next_match = head_[next_h];
            const std::uint32_t next_delta = rel + 1 - next_match;
            if (next_match != 0 && next_delta <= window_) {
                const std::uint32_t next_cyc = cyc_pos + 1 == cyc_ ? 0 : cyc_pos + 1;
                __builtin_prefetch(
                    &son_[2 * static_cast<std::size_t>(next_cyc >= next_delta ? next_cyc - next_delta
                                                                              : next_cyc - next_delta + cyc_)]);
                __builtin_prefetch(cur + 1 - next_delta);
            }
        }

        std::uint32_t* ptr0 = &son_[2 * static_cast<std::size_t>(cyc_pos) + 1];
        std::uint32_t* ptr1 = &son_[2 * static_cast<std::size_t>(cyc_pos)];
        unsigned len0 = 0, len1 = 0, best = 2, count = 0;
        unsigned budget = depth_;
        for (;;) {
            const std::uint32_t delta = rel - cur_match;
            if (cur_match == 0 || delta > window_ || budget-- == 0) {
                *ptr0 = *ptr1 = 0;
                break;
            }
            std::uint32_t* pair =
                &son_[2 * static_cast<std::size_t>(cyc_pos >= delta ? cyc_pos - delta : cyc_pos - delta + cyc_)];
            const std::uint8_t* pb = cur - delta;
            unsigned len = len0 < len1 ? len0 : len1;
            if (pb[len] == cur[len]) {
                len = common_length(pb, cur, len + 1, len_limit);
                if (len > best) {
                    best = len;
                    if (out) {
                        unsigned full = len;
                        if (len == nice_) {
                            const unsigned lim = avail < max_len_ ? static_cast<unsigned>(avail) : max_len_;
                            full = common_length(pb, cur, full, lim);
                        }
                        out[count++] = Match{static_cast<std::uint16_t>(full), static_cast<std::uint16_t>(delta - 1)};
                    }
                    if (len == len_limit) {
                        *ptr1 = pair[0];
                        *ptr0 = pair[1];
                        break;
                    }
                }
            }
            if (pb[len] < cur[len]) {
                *ptr1 = cur_match;
                ptr1 = pair + 1;
                cur_match = *ptr1;
                len1 = len;
            } else {
                *ptr0 = cur_match;
                ptr0 = pair;
                cur_match = *ptr0;
                len0 = len;
            }
        }
        return count;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t base_ = 0, end_ = 0, pos_ = 0;
    unsigned window_ = 0, cyc_ = 0, nice_ = 0, depth_ = 0, max_len_ = block::kMaxMatch;
    std::uint32_t cyc_pos_ = 0;
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> son_;
};

}  // namespace lzh
