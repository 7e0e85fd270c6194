// The numbers of the static Huffman block format (-lh4- to -lh7-, and -lk7-) that the encoder
// and the decoder must agree on.
#pragma once

namespace lzh::block {

inline constexpr unsigned kLiterals = 256;  // symbols 0..255 are the bytes themselves
inline constexpr unsigned kMinMatch = 3;
// The longest match of -lh4- to -lh7-: symbol 256 + length - 3, up to the last of the 510.
inline constexpr unsigned kMaxMatch = 256;
inline constexpr unsigned kNC = kLiterals + kMaxMatch - kMinMatch + 1;  // literal/length symbols
inline constexpr unsigned kNT = 19;                                     // pre-tree symbols
inline constexpr unsigned kMaxCodeLength = 16;                          // longest Huffman code a reader accepts
// -lk7- codes lengths as a symbol plus extra bits, which reach two further.
inline constexpr unsigned kMaxCodedMatch = 258;

static_assert(kNC == 510);

}  // namespace lzh::block
