// lzh_codec_bench: encodes and decodes one file in memory with the -lh5-/-lh6-/-lh7- codec and
// prints packed size, encode and decode times (best of several runs) and throughput, so that
// encoder settings can be compared without the archive container or file writes.
//
//   lzh_codec_bench FILE [-m lh5|lh6|lh7] [-t threads] [-d depth] [-n nice_len] [-p passes] [-b block_passes] [-r
//   runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec.h"
#include "encode.h"

namespace {

// Collects the packed stream in memory. Each write appends, so whoever reuses the sink for another
// run has to clear it first, or the streams pile up end to end.
struct VectorSink : lzh::Sink {
    std::vector<std::uint8_t> out;
    void write(const std::uint8_t* d, std::size_t n) override { out.insert(out.end(), d, d + n); }
};

// Checks the decoded bytes against the input as they arrive, without keeping them.
struct CompareSink : lzh::Sink {
    // Borrowed, not copied: the input buffer has to outlive the sink.
    const std::uint8_t* expect;
    std::size_t at = 0;
    bool same = true;
    explicit CompareSink(const std::uint8_t* e) : expect(e) {}
    void write(const std::uint8_t* d, std::size_t n) override {
        // After the first mismatch the comparing stops, but the count goes on, so the total length
        // can still be checked.
        if (same && std::memcmp(expect + at, d, n) != 0) same = false;
        at += n;
    }
};

// The sink for timed decoding: it stores nothing, but checksums each piece, so the decode time
// includes the CRC. The running value is passed back in, which makes the pieces count as one
// stream.
struct CountSink : lzh::Sink {
    std::size_t n = 0;
    std::uint16_t crc = 0;
    void write(const std::uint8_t* d, std::size_t k) override {
        n += k;
        crc = lzh::crc16(crc, d, k);
    }
};

// The steady clock cannot jump when the system time is set, so a difference is never negative.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int usage() {
    std::fputs(
        "usage: lzh_codec_bench FILE [-m lh5|lh6|lh7] [-t threads] [-d depth] [-n nice_len] "
        "[-p passes] [-b block_passes] [-r runs]\n",
        stderr);
    // 2 marks a bad command line; an unreadable file or a failed round trip ends with 1.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    lzh::Method method = lzh::Method::lh5;
    const char* name = "-lh5-";
    lzh::EncodeOptions opt;
    int runs = 3;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value. With "FILE -m" argc is 3 and i is 2, so nothing follows and
        // the usage is shown.
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "-m") {
            const std::string m = v;
            // The encoder takes the enum and the decoder the name, so both must change together.
            if (m == "lh5") method = lzh::Method::lh5, name = "-lh5-";
            else if (m == "lh6") method = lzh::Method::lh6, name = "-lh6-";
            else if (m == "lh7") method = lzh::Method::lh7, name = "-lh7-";
            else return usage();
        } else if (a == "-t") {
            opt.threads = static_cast<unsigned>(std::atoi(v));
        } else if (a == "-d") {
            opt.depth = static_cast<unsigned>(std::atoi(v));
        } else if (a == "-n") {
            opt.nice_len = static_cast<unsigned>(std::atoi(v));
        } else if (a == "-p") {
            opt.passes = static_cast<unsigned>(std::atoi(v));
        } else if (a == "-b") {
            opt.block_passes = static_cast<unsigned>(std::atoi(v));
        } else if (a == "-r") {
            // At least one run, since the round trip below needs a packed stream.
            runs = std::max(1, std::atoi(v));
        } else {
            return usage();
        }
    }
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Read whole before any clock starts, which keeps the disk out of the times.
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(f)), {});

    VectorSink packed;
    // Larger than any real run in seconds, so the first run replaces it.
    double enc = 1e9;
    for (int r = 0; r < runs; ++r) {
        // Cleared before the clock starts; the vector keeps its capacity, so later runs need not
        // grow it again.
        packed.out.clear();
        const auto t = std::chrono::steady_clock::now();
        lzh::encode(in.data(), in.size(), method, packed, 0, opt);
        enc = std::min(enc, seconds_since(t));
    }
    CompareSink check(in.data());
    lzh::decode(name, packed.out.data(), packed.out.size(), in.size(), check);
    // The length is checked too: output that stops early but is right so far leaves "same" true.
    if (!check.same || check.at != in.size()) {
        std::fprintf(stderr, "round trip FAILED\n");
        return 1;
    }
    double dec = 1e9;
    for (int r = 0; r < runs; ++r) {
        CountSink sink;
        const auto t = std::chrono::steady_clock::now();
        lzh::decode(name, packed.out.data(), packed.out.size(), in.size(), sink);
        dec = std::min(dec, seconds_since(t));
    }
    // Millions of bytes, not MiB: 5,000,000 bytes in 0.5 s print as 10.0 MB/s.
    const double mb = static_cast<double>(in.size()) / 1e6;
    // The ratio is packed over input, so smaller is better: 250,000 from 1,000,000 bytes gives
    // 0.2500.
    std::printf("%s %zu -> %zu bytes (%.4f)  encode %.3f s (%.1f MB/s)  decode %.4f s (%.0f MB/s)\n", name, in.size(),
                packed.out.size(), static_cast<double>(packed.out.size()) / static_cast<double>(in.size()), enc,
                mb / enc, dec, mb / dec);
    return 0;
}
