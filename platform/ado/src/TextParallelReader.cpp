// The text driver's rows of a large table read in pieces on several threads: each piece cut at
// a record boundary, decoded and cut into rows by the record parser (TextTableParser.h) right
// in the room of the result, and the rows moved into their places in order.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

#include "ado/TextDriver.h"
#include "rtl/CodePage.h"
#include "TextEncoding.h"
#include "TextTableParser.h"
#include "TextValues.h"

namespace ado::text {

using detail::FieldOf;
using detail::TTableParser;

namespace {

std::atomic<std::size_t> g_piece_size_for_testing{0};
std::atomic<std::uint64_t> g_tables_read_in_pieces{0};

// Tables up to this size are read on the calling thread alone.
constexpr std::uint64_t kParallelFrom = std::uint64_t{1} << 20;

// The code units that decide where a record may end, as they appear in the file's bytes: in code
// page 932, UTF-8 and UTF-16 neither a line break nor a double quote is ever part of another
// character (a trail byte of 932 is 0x40 or above, UTF-8's are 0x80 or above, a surrogate is
// no such unit), and the decoders give such a byte or unit back as itself even after a broken
// sequence. So whether a line break lies inside a quoted value follows from the number of
// quotes before it, counted in the bytes.
struct TUnits {
    std::size_t width = 1;  // bytes per unit
    bool big_endian = false;
    bool quotes = true;  // delimited: quotes count; fixed widths: every line break ends a record

    // The unit at p (width bytes).
    unsigned At(const char* p) const {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (width == 1) return u[0];
        return big_endian ? (u[0] << 8 | u[1]) : (u[1] << 8 | u[0]);
    }
    std::uint64_t CountQuotes(const char* p, std::size_t n) const {
        if (!quotes) return 0;
        if (width == 1) return static_cast<std::uint64_t>(std::count(p, p + n, '"'));
        std::uint64_t c = 0;
        for (std::size_t i = 0; i + 1 < n; i += 2) c += At(p + i) == u'"';
        return c;
    }
    // The first record boundary in p[0, n): just past a line break with an even number of quotes
    // before it (`odd`: the count before p is odd; updated as far as the scan went). npos when
    // there is none.
    std::size_t FindBoundary(const char* p, std::size_t n, bool& odd) const {
        for (std::size_t i = 0; i + width <= n; i += width) {
            const unsigned c = At(p + i);
            if (c == u'"') {
                odd = odd != quotes;
            } else if ((c == u'\n' || c == u'\r') && !odd) {
                return i + width;
            }
        }
        return std::string::npos;
    }
};

// Threads kept for the process once started, so that a table read in pieces does not start and
// end threads each time: Run hands a job to idle threads (starting more where too few are idle),
// does it on the calling thread as well, and returns once every thread that took the job is
// done. A thread handed the job that has not taken it by the time the calling thread is done
// (one the system has not run yet, on a busy machine) is taken back, idle again, so that a read
// never waits for a thread that did none of it. Several reads may run at once. A child process
// made by fork, which has none of the threads, starts a pool of its own.
class TWorkerPool {
public:
    static TWorkerPool& Shared() {
        static const bool made = [] {
            g_pool = new TWorkerPool();  // never destroyed: its threads wait on it to the end
            pthread_atfork(nullptr, nullptr, [] { g_pool = new TWorkerPool(); });  // the parent's left as it was
            return true;
        }();
        (void)made;
        return *g_pool;
    }

    void Run(unsigned threads, const std::function<void()>& job) {
        TDone done;
        done.left = threads - 1;
        std::vector<TWorker*> handed;
        handed.reserve(threads);
        {
            std::lock_guard<std::mutex> lock(FMutex);
            for (unsigned t = 1; t < threads; ++t) {
                TWorker* w;
                if (FIdle.empty()) {
                    // Started while the pool is held, so that the threads all exist before any
                    // of them works: a thread started beside others at work waits long for the
                    // memory of its stack.
                    w = new TWorker{};
                    try {
                        std::thread([this, w] { Loop(w); }).detach();
                    } catch (...) {  // the system starts no more: the job runs on fewer threads
                        delete w;
                        std::lock_guard<std::mutex> counted(done.mutex);
                        --done.left;
                        continue;
                    }
                } else {
                    w = FIdle.back();
                    FIdle.pop_back();
                    w->listed = false;
                }
                w->job = &job;
                w->done = &done;
                handed.push_back(w);
            }
        }
        // Woken once the pool is free again, so that each can take its job at once (a thread
        // started just now takes it without being woken).
        for (TWorker* w : handed) w->wake.notify_one();
        job();
        // Those handed the job that have not taken it yet get it back, and wait idle again.
        {
            std::lock_guard<std::mutex> lock(FMutex);
            for (TWorker* w : handed) {
                if (w->job != &job) continue;  // taken: it counts down when done
                w->job = nullptr;
                w->done = nullptr;
                if (!w->listed) {
                    FIdle.push_back(w);
                    w->listed = true;
                }
                std::lock_guard<std::mutex> counted(done.mutex);
                --done.left;
            }
        }
        std::unique_lock<std::mutex> lock(done.mutex);
        done.all.wait(lock, [&] { return done.left == 0; });
    }

private:
    // What the threads of one Run count down.
    struct TDone {
        std::mutex mutex;
        std::condition_variable all;
        unsigned left = 0;  // guarded by mutex
    };
    struct TWorker {
        const std::function<void()>* job = nullptr;  // handed, not yet taken; guarded by FMutex
        TDone* done = nullptr;                       // guarded by FMutex
        std::condition_variable wake;                // with FMutex: a job handed
        bool listed = false;                         // in FIdle; guarded by FMutex
    };
    static inline TWorkerPool* g_pool = nullptr;

    void Loop(TWorker* w) {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            while (!w->job) {
                if (!w->listed) {
                    FIdle.push_back(w);
                    w->listed = true;
                }
                w->wake.wait(lock);
            }
            const std::function<void()>* job = w->job;
            TDone* done = w->done;
            w->job = nullptr;
            w->done = nullptr;
            lock.unlock();
            (*job)();
            {
                std::lock_guard<std::mutex> counted(done->mutex);
                if (--done->left == 0) done->all.notify_one();
            }
            lock.lock();
        }
    }

    std::mutex FMutex;
    std::vector<TWorker*> FIdle;  // guarded by FMutex
};

// A table cut into pieces at record boundaries, each decoded and cut into rows on a thread of
// its own, and the rows joined in order. Gives up (returns false, having changed nothing) where
// a piece does not end between records as the whole table would be read, where a piece finds
// an error, or where the file is not `Size` bytes long: the caller then reads the table whole,
// which gives its true result or error.
class TParallelReader {
public:
    TParallelReader(const TReadBytesAt& read, std::uint64_t size, const TTableSchema& schema, const String& label,
                    int code_page, std::size_t skip, std::size_t piece_size)
        : FRead(read), FSize(size), FSchema(schema), FLabel(label), FCodePage(code_page), FSkip(skip) {
        FUnits.width = code_page == rtl::CP_UTF16LE || code_page == rtl::CP_UTF16BE ? 2 : 1;
        FUnits.big_endian = code_page == rtl::CP_UTF16BE;
        FUnits.quotes = schema.Format != TTextFormat::FixedLength;
        FPieceSize = std::max<std::size_t>(piece_size / FUnits.width * FUnits.width, FUnits.width);
        const std::uint64_t data = size - skip;
        FCount = static_cast<std::size_t>((data + FPieceSize - 1) / FPieceSize);
        if (FCount == 0) FCount = 1;
        FPieces.resize(FCount);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        FThreads = static_cast<unsigned>(std::min<std::size_t>(cores, FCount));
    }

    bool Run(std::vector<TFieldDef>& Fields, TRowStore& Rows) {
        FQuotes.assign(FCount, 0);
        // Room for the rows, as much as the file's units could make (untouched room costs no
        // memory): no unit decodes to more than one unit of text, every value but the last ends
        // at a unit of its own, and so does every row; a row takes two words for its start and
        // at most two for each value's end. Each piece builds its rows in this room from the
        // place its first unit gives (RoomOf), so that the pieces' rows never meet.
        const std::uint64_t units = (FSize - FSkip) / FUnits.width + 1;
        FWordsPerUnit = 2 * (FSchema.Format == TTextFormat::FixedLength ? FSchema.Columns.size() + 1 : 1);
        const std::uint64_t per_unit = FWordsPerUnit, pieces = FCount;
        const std::uint64_t cap = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
        FHeader = FSchema.Columns.empty() && FSchema.ColNameHeader;
        FWiden = FSchema.Columns.empty() && !FSchema.ColNameHeader;
        for (const TColumnDef& c : FSchema.Columns) FFields.push_back(FieldOf(c));
        FFieldCount = static_cast<int>(FFields.size());
        try {
            FRows.Reset(FFieldCount);
            const std::uint64_t pages = (pieces + 1) * TRowStore::PageRoom();
            FRows.ReserveJoin(static_cast<std::size_t>(std::min(units + pages, cap)),
                              static_cast<std::size_t>(std::min((units + 2 * pieces + 2) * per_unit + pages, cap)),
                              static_cast<std::size_t>(std::min(units + 2 * pieces + 2 + pages, cap)));
        } catch (const std::bad_alloc&) { return false; }
        // The same threads count the quotes, then read the pieces once every piece is counted.
        auto work = [&] {
            CountQuotes();
            Work();
        };
        TWorkerPool::Shared().Run(FThreads, work);
        if (FFailed || !RoomKept()) return false;
        // Nothing past the size the file had: else it grew while it was read.
        try {
            char extra;
            if (FRead(FSize, &extra, 1) != 0) return false;
        } catch (...) { return false; }
        try {
            FRows.EndJoin(FPlace, FFieldCount);
        } catch (...) { return false; }
        if (FWiden)
            for (int i = 0; i < FFieldCount; ++i)
                FFields.push_back(TFieldDef{u"F" + IntToStr(i + 1), TFieldType::ftWideString, 255});
        Fields = std::move(FFields);
        Rows = std::move(FRows);
        return true;
    }

private:
    struct TShortFile {};  // the file ends before the size it had

    // A piece is read by one thread, which alone touches its rows and fields until it is done;
    // then they are the placing thread's, then the moving thread's, each under FMutex.
    struct TPiece {
        // An odd number of quotes before the piece's nominal start: set once every piece is
        // counted, before the pieces are read (QuotesCounted).
        bool odd = false;
        bool done = false;                 // guarded by FMutex
        bool lent = false;                 // its rows are built in the joined rows' room
        bool moved = false;                // its rows are in their place; guarded by FMutex
        TRowStore::TJoinPlace from, size;  // where, once placed, and how much; guarded by FMutex
        TRowStore::TJoinPlace place;       // guarded by FMutex
        TRowStore rows;
        std::vector<TFieldDef> fields;  // the first piece's, with a header line
    };

    std::uint64_t Start(std::size_t k) const { return FSkip + static_cast<std::uint64_t>(k) * FPieceSize; }
    std::uint64_t End(std::size_t k) const { return std::min<std::uint64_t>(FSize, Start(k + 1)); }

    // Reads exactly [at, at + n) into out; false when the file is shorter.
    bool ReadExactly(std::uint64_t at, char* out, std::size_t n) const {
        while (n > 0) {
            const std::size_t got = FRead(at, out, n);
            if (got == 0) return false;
            at += got;
            out += got;
            n -= got;
        }
        return true;
    }

    // One thread's share of counting the quotes in every piece: those of the pieces it takes,
    // read a window at a time. The thread that counts the last piece works out the parities.
    void CountQuotes() {
        std::string buffer(FUnits.quotes ? kWindow : 0, '\0');
        for (std::size_t k; (k = FNextCount++) < FCount;) {
            std::uint64_t quotes = 0;
            for (std::uint64_t at = Start(k); FUnits.quotes && !FShortFile && at < End(k);) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, End(k) - at));
                bool read = false;
                try {
                    read = ReadExactly(at, buffer.data(), n);
                } catch (...) {  // read again whole, the error comes where it belongs
                }
                if (!read) FShortFile = true;
                quotes += FUnits.CountQuotes(buffer.data(), n);
                at += n;
            }
            FQuotes[k] = quotes;
            if (++FCounted == FCount) {
                std::lock_guard<std::mutex> lock(FMutex);
                QuotesCounted();
                FWake.notify_all();
            }
        }
    }
    // With FMutex held, once every piece is counted: the parity of the quotes before each.
    void QuotesCounted() {
        if (FShortFile) FFailed = true;
        bool odd = false;
        for (std::size_t k = 0; k < FCount; ++k) {
            FPieces[k].odd = odd;
            odd = odd != (FQuotes[k] % 2 == 1);
        }
        FQuotesReady = true;
    }

    // Piece k runs from its start, the first record boundary within its nominal range (a line
    // break at or after Start(k); the table's first byte for the first piece), to the start of
    // the next piece that has one: so the pieces, some perhaps empty, follow each other without
    // a gap or an overlap. This finds the start of piece k, looking up to `limit`; false when
    // there is none before it. The bytes looked at, up to the boundary, go to `bytes`.
    using TBytesSink = std::function<void(const char*, std::size_t)>;
    bool FindStart(std::size_t k, std::uint64_t limit, const TBytesSink* bytes, std::uint64_t& boundary) const {
        bool odd = FPieces[k].odd;
        std::string look;
        for (std::uint64_t at = Start(k); at < limit;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, limit - at));
            look.resize(n);
            if (!ReadExactly(at, look.data(), n)) throw TShortFile();
            const std::size_t found = FUnits.FindBoundary(look.data(), n, odd);
            if (found != std::string::npos) {
                if (bytes) (*bytes)(look.data(), found);
                boundary = at + found;
                return true;
            }
            if (bytes) (*bytes)(look.data(), n);
            at += n;
        }
        return false;
    }

    // Each thread takes a piece to move into its place in the rows, else the next piece to read;
    // the pieces read are placed in order (their rows' place follows from those before them) as
    // they are done, and moved on any thread once the room they move onto is free
    // (NextMovable).
    void Work() {
        std::unique_lock<std::mutex> lock(FMutex);
        FWake.wait(lock, [&] { return FQuotesReady; });
        for (;;) {
            // A bounded number of pieces read ahead of those moved.
            auto next = FToCopy.end();
            FWake.wait(lock, [&] {
                return FFailed || FCopied == FCount || (next = NextMovable()) != FToCopy.end() ||
                       (FNext < FCount && FNext < FCopied + 4 * FThreads);
            });
            if (FFailed || FCopied == FCount) return;
            if (next != FToCopy.end()) {
                const std::size_t k = *next;
                FToCopy.erase(next);
                TPiece& piece = FPieces[k];
                lock.unlock();
                bool ok = true;
                try {
                    FRows.MoveRowsAt(piece.rows, piece.place);
                } catch (...) { ok = false; }
                lock.lock();
                piece.moved = true;
                ++FCopied;
                if (!ok) FFailed = true;
                FWake.notify_all();
                continue;
            }
            const std::size_t k = FNext++;
            TPiece& piece = FPieces[k];
            lock.unlock();
            bool ok = false;
            try {
                ok = ReadPiece(k, piece);
            } catch (...) {
                ok = false;  // the whole table read again gives the error where it belongs
            }
            lock.lock();
            piece.done = true;
            if (!ok) FFailed = true;
            if (!FFailed) Place();
            FWake.notify_all();
        }
    }

    // With the lock held: places the pieces done in order since the last placed, each right
    // after the one before.
    void Place() {
        for (; FPlaced < FCount && FPieces[FPlaced].done; ++FPlaced) {
            TPiece& piece = FPieces[FPlaced];
            if (FPlaced == 0 && FHeader) {
                FFields = std::move(piece.fields);
                FFieldCount = static_cast<int>(FFields.size());
            }
            if (FWiden) {
                FFieldCount = std::max(FFieldCount, piece.rows.FieldCount());
            } else if (!TRowStore::RowsFit(piece.rows, FFieldCount)) {
                // Values past the header's columns (rare): the rows cut to them first.
                TRowStore cut(FFieldCount);
                cut.AppendRows(piece.rows);
                piece.rows = std::move(cut);
                piece.lent = false;
            }
            const TRowStore::TJoinPlace size = TRowStore::JoinSize(piece.rows);
            if (piece.lent) {
                piece.from = FRows.LentPlace(piece.rows);
                piece.size = size;
            }
            piece.place = FPlace;
            FPlace.text += size.text;
            FPlace.starts += size.starts;
            FPlace.rows += size.rows;
            FToCopy.push_back(FPlaced);
        }
    }

    // Reads, decodes and cuts piece k a window at a time, so that besides its rows a thread
    // holds only a window of its bytes and their text.
    bool ReadPiece(std::size_t k, TPiece& piece) {
        std::uint64_t first = FSkip;
        if (k > 0 && !FindStart(k, End(k), nullptr, first)) {
            piece.rows.Reset(0);  // no boundary in it: the piece before runs on over it
            return true;
        }
        // The rows go right into their room, from the place of the piece's first unit.
        const std::uint64_t unit = (first - FSkip) / FUnits.width;
        FRows.LendRoom(piece.rows, RoomOf(unit, k), 0);
        piece.lent = true;
        TTextDecoder decoder(FCodePage);
        TTableParser parser(FSchema, FLabel, piece.fields, piece.rows, k > 0);
        std::string bytes;
        std::u16string text;
        text.reserve(kWindow + 16);
        auto feed = [&](const char* p, std::size_t n, bool final) {
            text.clear();
            decoder.Decode(std::string_view(p, n), final, text);
            parser.Feed(text.data(), text.data() + text.size());
        };
        // Up to the next piece's nominal start; then on to the first boundary past it.
        const std::uint64_t head_end = k + 1 < FCount ? Start(k + 1) : FSize;
        for (std::uint64_t at = first; at < head_end;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, head_end - at));
            bytes.resize(n);
            if (!ReadExactly(at, bytes.data(), n)) return false;
            at += n;
            feed(bytes.data(), n, false);
        }
        // Then on through the next pieces' ranges to the first that has a start.
        bool final_piece = true;
        const TBytesSink sink = [&](const char* p, std::size_t n) { feed(p, n, false); };
        std::uint64_t next_start = FSize;
        for (std::size_t j = k + 1; j < FCount && final_piece; ++j)
            final_piece = !FindStart(j, End(j), &sink, next_start);
        feed(nullptr, 0, true);
        if (final_piece) {
            parser.Finish();
            return true;
        }
        return parser.AtRecordBoundary();
    }

    // Where piece k, whose first unit is the `unit`th of the table's, builds its rows in the
    // room: text for every unit from there on, and for the rows' words and row firsts as many
    // places again (the words times FWordsPerUnit) and two more for each piece before it, and in
    // each a page more for each piece before it (the room lent starts a page). So the rows of a
    // piece, being no more than its units make (and each piece's row firsts one more), end
    // before the page the room of the next piece begins on.
    TRowStore::TJoinPlace RoomOf(std::uint64_t unit, std::size_t k) const {
        const std::uint64_t place = unit + 2 * static_cast<std::uint64_t>(k);
        const std::uint64_t pages = static_cast<std::uint64_t>(k) * TRowStore::PageRoom();
        return {static_cast<std::size_t>(unit + pages), static_cast<std::size_t>(place * FWordsPerUnit + pages),
                static_cast<std::size_t>(place + pages)};
    }
    // Whether the rows of every piece that built them in the room ended before the next one's.
    bool RoomKept() const {
        const TPiece* before = nullptr;
        for (const TPiece& piece : FPieces) {
            if (!piece.lent) continue;
            if (before && (before->from.text + before->size.text > piece.from.text ||
                           before->from.starts + before->size.starts > piece.from.starts ||
                           before->from.rows + before->size.rows + 1 > piece.from.rows))
                return false;
            before = &piece;
        }
        return true;
    }

    // With the lock held: the first piece placed whose rows can move now, or FToCopy.end(). A
    // piece's rows move down onto the room of pieces before it: those whose rows are still
    // there, or are being moved away, keep it waiting.
    std::deque<std::size_t>::iterator NextMovable() {
        for (auto it = FToCopy.begin(); it != FToCopy.end(); ++it) {
            const std::size_t k = *it;
            const TPiece& piece = FPieces[k];
            const TRowStore::TJoinPlace& to = piece.place;
            const TRowStore::TJoinPlace size = TRowStore::JoinSize(piece.rows);
            bool free = true;
            for (std::size_t j = k; j-- > 0 && free;) {
                const TPiece& before = FPieces[j];
                if (!before.lent) continue;
                // The room before's rows were built in, to the end of their last page (which
                // goes back to the system as they leave), against where these go.
                const std::size_t page = TRowStore::PageRoom();
                const bool text =
                    before.from.text < to.text + size.text && to.text < before.from.text + before.size.text + page;
                const bool starts = before.from.starts < to.starts + size.starts &&
                                    to.starts < before.from.starts + before.size.starts + page;
                const bool rows = before.from.rows < to.rows + size.rows + 1 &&
                                  to.rows < before.from.rows + before.size.rows + 1 + page;
                if ((text || starts || rows) && !before.moved) free = false;
                // Further back the room ends below where these go.
                if (before.from.text + before.size.text + page <= to.text &&
                    before.from.starts + before.size.starts + page <= to.starts &&
                    before.from.rows + before.size.rows + 1 + page <= to.rows)
                    break;
            }
            if (free) return it;
        }
        return FToCopy.end();
    }

    // Bytes read, decoded and cut at a time.
    static constexpr std::size_t kWindow = 8 * 1024;

    // Set before the threads start, and only read by them.
    const TReadBytesAt& FRead;
    const std::uint64_t FSize;
    const TTableSchema& FSchema;
    const String& FLabel;
    const int FCodePage;
    const std::size_t FSkip;
    TUnits FUnits;
    std::size_t FPieceSize = 0;
    std::size_t FCount = 0;
    unsigned FThreads = 1;
    std::uint64_t FWordsPerUnit = 2;  // at most, of the rows' words that a unit makes
    bool FHeader = false, FWiden = false;

    std::vector<TPiece> FPieces;  // each piece as TPiece says
    std::mutex FMutex;
    std::condition_variable FWake;    // with FMutex: a piece done, placed or moved
    std::size_t FNext = 0;            // the next piece to read; guarded by FMutex
    std::size_t FPlaced = 0;          // pieces placed; guarded by FMutex
    std::size_t FCopied = 0;          // pieces moved into the rows; guarded by FMutex
    std::deque<std::size_t> FToCopy;  // placed, to be moved; guarded by FMutex
    TRowStore::TJoinPlace FPlace;     // where the next piece placed goes; guarded by FMutex
    bool FFailed = false;             // guarded by FMutex
    bool FQuotesReady = false;        // every piece's parity set; guarded by FMutex
    int FFieldCount = 0;              // guarded by FMutex while the threads run
    std::vector<TFieldDef> FFields;   // guarded by FMutex while the threads run
    // The quote counting before the pieces are read: each thread its own pieces' counts.
    std::vector<std::uint64_t> FQuotes;  // in each piece
    std::atomic<std::size_t> FNextCount{0};
    std::atomic<std::size_t> FCounted{0};  // pieces counted
    std::atomic<bool> FShortFile{false};
    // Made before the threads start; its room is then filled by the pieces, each in its own
    // (LendRoom), and the rows moved in, each piece by one thread; ended after they end.
    TRowStore FRows;
};

}  // namespace

std::size_t SetPieceSizeForTesting(std::size_t Bytes) { return g_piece_size_for_testing.exchange(Bytes); }

std::uint64_t TablesReadInPiecesForTesting() { return g_tables_read_in_pieces; }

void ReadTableAt(const TReadBytesAt& ReadAt, std::uint64_t Size, const TTableSchema& Schema, const String& FileLabel,
                 std::vector<TFieldDef>& Fields, TRowStore& Rows) {
    const std::size_t forced = g_piece_size_for_testing;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if ((forced ? Size > forced : Size >= kParallelFrom) && (forced || cores > 1)) {
        char first[4];
        std::size_t have = 0;
        while (have < sizeof first) {
            const std::size_t n = ReadAt(have, first + have, sizeof first - have);
            if (n == 0) break;
            have += n;
        }
        const auto [code_page, skip] = detail::TableCodePage(std::string_view(first, have), Schema);
        const bool splittable = code_page == 932 || code_page == rtl::CP_UTF8 || code_page == rtl::CP_UTF16LE ||
                                code_page == rtl::CP_UTF16BE;
        if (splittable && Size > skip) {
            // Pieces of a few MiB, about four for each thread.
            const std::size_t piece = forced
                                          ? forced
                                          : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                                Size / (4 * cores), std::uint64_t{256} << 10, std::uint64_t{8} << 20));
            TParallelReader reader(ReadAt, Size, Schema, FileLabel, code_page, skip, piece);
            if (reader.Run(Fields, Rows)) {
                ++g_tables_read_in_pieces;
                return;
            }
        }
    }
    std::uint64_t at = 0;
    ReadTable(
        [&](char* buffer, std::size_t size) {
            const std::size_t n = ReadAt(at, buffer, size);
            at += n;
            return n;
        },
        Schema, FileLabel, Fields, Rows);
}

void ReadTableBytes(std::string_view Bytes, const TTableSchema& Schema, const String& FileLabel,
                    std::vector<TFieldDef>& Fields, TRowStore& Rows) {
    ReadTableAt(
        [&](std::uint64_t at, char* buffer, std::size_t size) {
            if (at >= Bytes.size()) return std::size_t{0};
            const std::size_t n = std::min<std::size_t>(size, Bytes.size() - static_cast<std::size_t>(at));
            std::copy(Bytes.data() + at, Bytes.data() + at + n, buffer);
            return n;
        },
        Bytes.size(), Schema, FileLabel, Fields, Rows);
}

}  // namespace ado::text
