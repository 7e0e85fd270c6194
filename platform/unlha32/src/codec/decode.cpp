// Method dispatch of the decoders, and the stored methods.
#include <cstring>
#include <memory>

#include "decode_internal.h"

namespace lzh {
namespace {

using detail::BlockParams;
using detail::Packed;

// Selects the decoder that decode_packed() calls; several method names may share one kind and
// differ only in their BlockParams.
enum class Kind { stored, blocks, lh1, lz5, lzs, pm1, pm2 };

struct MethodEntry {
    // Five characters plus the terminating zero of the literal; find() compares the five alone.
    char name[6];
    Kind kind;
    // Read for Kind::blocks alone; the other rows leave it value-initialized.
    BlockParams params;
};

// -lh4- shares the -lh5- bit stream and decoder (8 KiB of history is a superset of its window).
constexpr MethodEntry kMethods[] = {
    {"-lh0-", Kind::stored, {}},
    {"-lz4-", Kind::stored, {}},
    {"-pm0-", Kind::stored, {}},
    {"-lh4-", Kind::blocks, {1u << 13, 14, 4}},
    {"-lh5-", Kind::blocks, {1u << 13, 14, 4}},
    {"-lh6-", Kind::blocks, {1u << 15, 16, 5}},
    {"-lh7-", Kind::blocks, {1u << 16, 17, 5}},
    // The 512 KiB window of a later writer: position codes up to 19 (distances up to 2^19).
    {"-lhx-", Kind::blocks, {1u << 19, 20, 5}},
    // LHARK writes "-lh7-" in its headers (level 1, OS id ' '); the container names it -lk7-.
    {"-lk7-", Kind::blocks, {1u << 16, 32, 6, true}},
    {"-lh1-", Kind::lh1, {}},
    {"-lz5-", Kind::lz5, {}},
    {"-lzs-", Kind::lzs, {}},
    {"-pm1-", Kind::pm1, {}},
    {"-pm2-", Kind::pm2, {}},
};

// Compares exactly five bytes, so `method` needs no terminator but must have five readable
// characters. The result points into the static table and stays valid.
const MethodEntry* find(const char method[5]) {
    for (const auto& m : kMethods)
        if (std::memcmp(m.name, method, 5) == 0) return &m;
    return nullptr;
}

// Copies out_size bytes through; packed bytes beyond that are ignored. An out_size of 0 writes
// nothing.
void decode_stored(const Packed& in, std::uint64_t out_size, Sink& sink) {
    if (in.size < out_size) throw CodecError("stored data ends early");
    constexpr std::size_t kPiece = 1 << 16;
    std::unique_ptr<std::uint8_t[]> piece;
    // Needed just for streamed input: data already in memory goes to the sink straight from the
    // caller's buffer.
    if (in.input) piece.reset(new std::uint8_t[kPiece]);
    const std::uint8_t* at = in.data;
    std::uint64_t left = out_size;
    while (left != 0) {
        // Compared in 64 bits before narrowing, so a huge `left` is not cut off where size_t is 32
        // bits. In memory, 70000 bytes go out as 65536 and then 4464.
        std::size_t n = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
        if (in.input) {
            // A read may return less than was asked for; `left` drops by the actual count and the
            // loop asks again.
            n = in.input->read(piece.get(), n);
            if (n == 0 || n > kPiece) throw CodecError("stored data ends early");
            at = piece.get();
        }
        sink.write(at, n);
        // Streamed pieces each start at the front of `piece`, so just the in-memory pointer moves
        // on.
        if (!in.input) at += n;
        left -= n;
    }
}

void decode_packed(const char method[5], const Packed& in, std::uint64_t out_size, Sink& sink) {
    const MethodEntry* m = find(method);
    if (!m) throw CodecError("unsupported compression method");
    switch (m->kind) {
        case Kind::stored: return decode_stored(in, out_size, sink);
        case Kind::blocks: return detail::decode_blocks(m->params, in, out_size, sink);
        case Kind::lh1: return detail::decode_lh1(in, out_size, sink);
        case Kind::lz5: return detail::decode_lz5(in, out_size, sink);
        case Kind::lzs: return detail::decode_lzs(in, out_size, sink);
        case Kind::pm1: return detail::decode_pm1(in, out_size, sink);
        case Kind::pm2: return detail::decode_pm2(in, out_size, sink);
    }
    // Reached only if `kind` holds none of the enumerators, since each case returns.
    throw CodecError("unsupported compression method");
}

}  // namespace

bool can_decode(const char method[5]) { return find(method) != nullptr; }

void decode(const char method[5], const std::uint8_t* in, std::size_t in_size, std::uint64_t out_size, Sink& sink) {
    // The null Input marks the data as being in memory, which decode_stored() tests for.
    decode_packed(method, detail::Packed{in, in_size, nullptr}, out_size, sink);
}

void decode(const char method[5], Input& in, std::uint64_t in_size, std::uint64_t out_size, Sink& sink) {
    decode_packed(method, detail::Packed{nullptr, in_size, &in}, out_size, sink);
}

}  // namespace lzh
