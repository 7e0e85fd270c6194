// encode(): the chunks encoded in order in the calling thread, or by a pool of workers while
// the calling thread reads ahead and writes the results in order; their bits joined into one
// stream.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "encode_internal.h"

namespace lzh {

using namespace encoder;

namespace {

void deliver(const ChunkResult& r, BitJoiner& joiner, const EncodeOptions& opt, int np) {
    joiner.append(r.bits.bytes().data(), r.bits.finished_bits());
    if (!opt.on_block) return;
    for (const auto& b : r.blocks) {
        BlockInfo info;
        info.codes = b.codes;
        info.pre_len = b.t_len.data();
        info.pre_single = b.t_single;
        info.c_len = b.c_len.data();
        info.p_len = b.p_len.data();
        info.p_single = b.p_single;
        info.np = np;
        info.bits = b.bits;
        info.matches = b.matches;
        info.max_distance = b.max_distance;
        info.max_length = b.max_length;
        opt.on_block(info);
    }
}

// Cores this process may run on: fewer than the machine has when it is pinned to some of them,
// where more threads than cores would only take turns and evict each other's tables.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    return std::thread::hardware_concurrency();
}

EncodeStats finish(BitJoiner& joiner) {
    EncodeStats st;
    st.packed_size = joiner.finish();
    return st;
}

class MemorySource final : public Source {
public:
    explicit MemorySource(const std::uint8_t* in) : at_(in) {}
    void read(std::uint8_t* out, std::size_t size) override {
        std::memcpy(out, at_, size);
        at_ += size;
    }

private:
    const std::uint8_t* at_;
};

}  // namespace

EncodeStats encode(Source& source, std::uint64_t size64, Method method, Sink& sink, std::uint64_t give_up_above,
                   const EncodeOptions& options) {
    if (size64 > std::numeric_limits<std::size_t>::max()) throw std::length_error("input too large");
    const std::size_t size = static_cast<std::size_t>(size64);
    MethodParams mp = params_of(method);
    // bsdtar fails on -lh5- streams of 7 bytes or less (a 1- or 2-byte file), while 7z rejects
    // padding after the last code; writing the C-tree lengths out to the last symbol makes the
    // stream long enough. Only tiny inputs, which the container stores uncompressed anyway.
    if (size < 16) mp.min_nc = kNC;
    BitJoiner joiner(sink);
    ChunkReader reader(source, size, mp.window);
    const std::size_t nchunks = (size + kChunk - 1) / kChunk;
    unsigned threads = options.threads;
    if (threads == 0) threads = std::clamp(usable_cores(), 1u, 8u);
    if (threads > nchunks) threads = static_cast<unsigned>(std::max<std::size_t>(nchunks, 1));
    auto limit_now = [&]() -> std::uint64_t {
        if (!give_up_above) return 0;
        const std::uint64_t done = joiner.bytes_so_far();
        return done >= give_up_above ? 1 : give_up_above - done;
    };
    auto over = [&] { return give_up_above && joiner.bytes_so_far() > give_up_above; };

    if (threads <= 1) {
        ChunkEncoder enc(mp, options);
        ChunkResult r;
        ChunkInput inputs[2];
        for (std::size_t c = 0; c < nchunks; ++c) {
            ChunkInput& in = inputs[c % 2];
            reader.fill(c, c ? &inputs[(c - 1) % 2] : nullptr, in);
            reader.run(enc, c, in, limit_now(), r);
            deliver(r, joiner, options, mp.np);
            if (r.gave_up || over()) break;
        }
        return finish(joiner);
    }

    // Workers take chunks in order; at most `window` chunks are read ahead of the one being
    // written, each with its input and its result in the slot c % window.
    const std::size_t window = 2 * static_cast<std::size_t>(threads);
    std::vector<ChunkInput> inputs(window);
    std::vector<ChunkResult> slots(window);
    std::vector<char> ready(window, 0);
    std::mutex mu;
    std::condition_variable cv;
    std::size_t next_claim = 0, filled = 0;
    bool stop = false;
    std::exception_ptr failure;
    std::uint64_t limit = 0;  // per-chunk give-up limit, refreshed as output is written
    limit = limit_now();

    auto worker = [&] {
        ChunkEncoder enc(mp, options);
        for (;;) {
            std::size_t c;
            std::uint64_t lim;
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stop || next_claim >= nchunks || next_claim < filled; });
                if (stop || next_claim >= nchunks) return;
                c = next_claim++;
                lim = limit;
            }
            try {
                reader.run(enc, c, inputs[c % window], lim, slots[c % window]);
            } catch (...) {
                std::lock_guard lk(mu);
                if (!failure) failure = std::current_exception();
                stop = true;
                cv.notify_all();
                return;
            }
            std::lock_guard lk(mu);
            ready[c % window] = 1;
            cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    // The calling thread reads the input and writes the results. A slot is filled again only
    // after its chunk was written, and no worker takes a chunk before its input is in place.
    std::exception_ptr own_failure;
    try {
        std::size_t next_fill = 0;
        for (std::size_t c = 0; c < nchunks; ++c) {
            for (; next_fill < nchunks && next_fill < c + window; ++next_fill) {
                reader.fill(next_fill, next_fill ? &inputs[(next_fill - 1) % window] : nullptr,
                            inputs[next_fill % window]);
                std::lock_guard lk(mu);
                filled = next_fill + 1;
                cv.notify_all();
            }
            {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return stop || ready[c % window]; });
                if (stop) break;
            }
            ChunkResult& r = slots[c % window];
            deliver(r, joiner, options, mp.np);
            const bool quit = r.gave_up || over();
            std::lock_guard lk(mu);
            ready[c % window] = 0;
            limit = limit_now();
            if (quit) stop = true;
            cv.notify_all();
            if (quit) break;
        }
    } catch (...) {
        own_failure = std::current_exception();
        std::lock_guard lk(mu);
        stop = true;
        cv.notify_all();
    }
    for (auto& t : pool) t.join();
    if (own_failure) std::rethrow_exception(own_failure);
    if (failure) std::rethrow_exception(failure);
    return finish(joiner);
}

EncodeStats encode(const std::uint8_t* in, std::size_t size, Method method, Sink& sink, std::uint64_t give_up_above,
                   const EncodeOptions& options) {
    MemorySource source(in);
    return encode(source, size, method, sink, give_up_above, options);
}

EncodeStats encode(const std::uint8_t* in, std::size_t size, Method method, Sink& sink, std::uint64_t give_up_above) {
    return encode(in, size, method, sink, give_up_above, EncodeOptions{});
}

EncodeStats encode(Source& source, std::uint64_t size, Method method, Sink& sink, std::uint64_t give_up_above) {
    return encode(source, size, method, sink, give_up_above, EncodeOptions{});
}

}  // namespace lzh
