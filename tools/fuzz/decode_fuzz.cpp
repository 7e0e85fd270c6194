// libFuzzer target for the raw LZH decoders (no archive container).
//
// Input: byte 0 picks the method, bytes 1..3 the output size (little-endian, capped at 1 MiB),
// the rest is the packed data. Any outcome but a clean return or lzh::CodecError is a finding;
// the sink also checks that no more than the requested size is produced. The data is decoded
// twice: whole from memory, and taken in pieces of 1 to 16 bytes from an Input (the piece sizes
// follow from the data); both must give the same bytes and the same outcome.
//
// Built and run by tools/fuzz/run.sh decode; its seeds (tools/fuzz/seeds.sh) are the raw streams
// of the corpus, each behind its method byte (index into kMethods below) and the size 18092.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace {

constexpr const char* kMethods[] = {"-lh0-", "-lh1-", "-lh5-", "-lh6-", "-lh7-", "-lz5-", "-lzs-",
                                    "-lh4-", "-lz4-", "-pm0-", "-lhx-", "-pm2-", "-lk7-", "-pm1-"};
constexpr std::size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

struct CheckingSink : lzh::Sink {
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    std::uint16_t crc = 0;
    void write(const std::uint8_t* data, std::size_t size) override {
        written += size;
        if (written > limit) std::abort();  // more output than asked for
        crc = lzh::crc16(crc, data, size);  // touches every byte (ASan checks the range)
    }
};

// The packed bytes in pieces of 1 to 16 bytes, their sizes taken in turn from the data itself.
struct PieceInput final : lzh::Input {
    const std::uint8_t* at;
    const std::uint8_t* end;
    const std::uint8_t* sizes;
    std::size_t k = 0;
    std::size_t read(std::uint8_t* out, std::size_t max) override {
        std::size_t n = 1 + (sizes[k++ % 4] & 15);
        if (n > max) n = max;
        if (n > static_cast<std::size_t>(end - at)) n = static_cast<std::size_t>(end - at);
        std::memcpy(out, at, n);
        at += n;
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const char* method = kMethods[data[0] % kMethodCount];
    std::uint64_t out_size = data[1] | (data[2] << 8) | (static_cast<std::uint32_t>(data[3]) << 16);
    if (out_size > (1u << 20)) out_size = 1u << 20;
    CheckingSink sink, pieces_sink;
    sink.limit = pieces_sink.limit = out_size;
    bool whole_failed = false, pieces_failed = false;
    try {
        lzh::decode(method, data + 4, size - 4, out_size, sink);
        if (sink.written != out_size) std::abort();  // returned without producing everything
    } catch (const lzh::CodecError&) { whole_failed = true; }
    PieceInput in;
    in.at = data + 4;
    in.end = data + size;
    in.sizes = data;
    try {
        lzh::decode(method, in, size - 4, out_size, pieces_sink);
        if (pieces_sink.written != out_size) std::abort();
    } catch (const lzh::CodecError&) { pieces_failed = true; }
    // The same outcome, and up to a failure the same bytes.
    if (whole_failed != pieces_failed) std::abort();
    if (!whole_failed && pieces_sink.crc != sink.crc) std::abort();
    return 0;
}
