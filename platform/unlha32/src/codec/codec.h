// The LZH codecs: the bit streams of the compression methods, without the archive container.
// The container (headers, members, commands) calls only what is declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace lzh {

// Data that cannot be decoded: damaged, truncated, or a Huffman table that is not a code.
struct CodecError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Receives a codec's output in order, in pieces of any size.
class Sink {
public:
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;

protected:
    ~Sink() = default;
};

// Gives a decoder the packed bytes in order, in pieces.
class Input {
public:
    // Puts the next bytes, at least one and at most `max`, at out[0, ...) and returns how many.
    // Returning 0 means the bytes have run out early. To stop decoding (the bytes cannot be
    // read), throws: the exception reaches the caller of decode().
    virtual std::size_t read(std::uint8_t* out, std::size_t max) = 0;

protected:
    ~Input() = default;
};

// CRC-16 of the archive format (polynomial 0x8005 reflected, initial value 0, no final xor),
// continued from `crc`. crc16(0, "123456789", 9) == 0xBB3D.
std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

// True when `method` (the five characters of a member header, such as "-lh5-") is a method that
// decode() handles. Stored methods (-lh0-, -lz4-, -pm0-) count; -lhd- does not. "-lk7-" names
// LHARK's own algorithm, which its archives label "-lh7-" (level 1 header, OS id ' '): the
// container passes "-lk7-" for those members.
bool can_decode(const char method[5]);

// Decodes one member's data. `in` holds the packed bytes; nothing past in + in_size is read.
// Writes exactly out_size bytes to `sink`, or throws CodecError (data ends early, invalid code
// table, a match reaching before the start of the output, unknown method). Memory use is bounded
// by the method's window, never by out_size or in_size, so a lying header cannot make it
// allocate. Never loops without consuming input or producing output.
void decode(const char method[5], const std::uint8_t* in, std::size_t in_size, std::uint64_t out_size, Sink& sink);

// The same with the packed bytes, `in_size` of them, taken from `in` as decoding needs them,
// in pieces of at most 64 KiB: memory stays bounded by the method's window whatever the sizes.
void decode(const char method[5], Input& in, std::uint64_t in_size, std::uint64_t out_size, Sink& sink);

enum class Method { lh5, lh6, lh7 };

struct EncodeStats {
    std::uint64_t packed_size = 0;  // bytes written to the sink
};

// Gives an encoder its input in order, in pieces of any size.
class Source {
public:
    // Fills out[0, size) with the next `size` bytes of the input. To stop encoding (the input
    // cannot be read), throws: the exception reaches the caller of encode().
    virtual void read(std::uint8_t* out, std::size_t size) = 0;

protected:
    ~Source() = default;
};

// Compresses `size` bytes into the bit stream of `method` (window 8 KiB / 32 KiB / 64 KiB),
// written to `sink`; the decoder of the same method gives the input back exactly.
// Every Huffman code written is complete and no C tree has the single-symbol form.
// If `give_up_above` is not zero, encoding may stop early (returning a packed_size larger than
// give_up_above) once the output has grown past it: the caller then stores the data instead.
EncodeStats encode(const std::uint8_t* in, std::size_t size, Method method, Sink& sink,
                   std::uint64_t give_up_above = 0);

// The same with the input taken from `source`: every byte is asked for once, in order, and
// only as far as encoding gets (all `size` bytes unless it gives up). The stream is the one the
// first form writes for the same bytes. Memory stays bounded (a few tens of MiB) whatever
// `size` is.
EncodeStats encode(Source& source, std::uint64_t size, Method method, Sink& sink, std::uint64_t give_up_above = 0);

}  // namespace lzh
