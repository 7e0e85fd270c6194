// The text driver on a whole table: Open + RecordCount through the real connection and query,
// and the rise in the process's peak memory that the first Open causes.
//
//   text_driver_bench FOLDER TABLE [RUNS [SETTINGS]]
//   text_driver_bench --dump FOLDER TABLE OUT [SETTINGS]
//
// Prints "rows N", "peak_rise_bytes N" (the first Open, measured from the resident size just
// before it, with the peak counter reset), "best_ms X" (the best of RUNS opens, default 5) and
// "ms X" for each open. SETTINGS is added to the connection string (";MaxTableSize=...").
// Run by tools/bench/text_driver.sh, which compares the figures with an iconv pass. With --dump
// it opens the table once and writes every row to OUT in UTF-8, the field names first, then a line a row, the values
// separated by tabs (a tab, line break or backslash in a value written as \t, \n, \r, \\), so
// that the rows read by two builds can be compared with diff.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ado/ADODB.h"

namespace {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
long long StatusBytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Writes every row of the open query to `out` (see above).
void DumpRows(TADOQuery& query, std::FILE* out) {
    const int fields = query.Fields()->Count();
    std::string line;
    for (int f = 0; f < fields; ++f) line += (f ? "\t" : "") + rtl::ToUtf8(query.Fields()->Fields(f)->FieldName());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    for (query.First(); !query.Eof(); query.Next()) {
        line.clear();
        for (int f = 0; f < fields; ++f) {
            if (f > 0) line += '\t';
            for (char c : rtl::ToUtf8(query.Fields()->Fields(f)->AsString())) {
                switch (c) {
                    case '\t': line += "\\t"; break;
                    case '\n': line += "\\n"; break;
                    case '\r': line += "\\r"; break;
                    case '\\': line += "\\\\"; break;
                    default: line += c;
                }
            }
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool dump = argc > 1 && std::string(argv[1]) == "--dump";
    if (dump) {
        --argc;
        ++argv;
    }
    if (dump && argc < 4) {
        std::fprintf(stderr, "usage: %s --dump FOLDER TABLE OUT [SETTINGS]\n", argv[0]);
        return 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER TABLE [RUNS]\n", argv[0]);
        return 2;
    }
    const String folder = rtl::FromUtf8(argv[1]);
    const String table = rtl::FromUtf8(argv[2]);
    const int runs = dump ? 1 : argc > 3 ? std::atoi(argv[3]) : 5;
    const String settings = argc > 4 ? rtl::FromUtf8(argv[4]) : String();

    TADOConnection conn(nullptr);
    conn.SetLoginPrompt(false);
    conn.SetMode(TConnectMode::cmRead);
    conn.SetConnectionString(u"DRIVER={Microsoft Text Driver (*.txt; *.csv)};DBQ=" + folder + settings);
    conn.SetConnected(true);
    TADOQuery query(nullptr);
    query.SetConnection(&conn);
    query.SQL()->Add(u"select * from " + table);

    if (dump) {
        std::FILE* out = std::fopen(argv[3], "wb");
        if (!out) {
            std::perror(argv[3]);
            return 1;
        }
        try {
            query.Open();
            DumpRows(query, out);
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s\n", rtl::ToUtf8(e.Message()).c_str());
            std::fclose(out);
            return 1;
        }
        return std::fclose(out) == 0 ? 0 : 1;
    }

    // The peak counter starts again from what the process holds now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long long before = StatusBytes("VmRSS");
    double best = 0;
    int rows = 0;
    long long rise = 0;
    try {
        for (int i = 0; i < runs; ++i) {
            query.Close();
            const double t0 = NowMs();
            query.Open();
            rows = query.RecordCount();
            const double ms = NowMs() - t0;
            if (i == 0) rise = StatusBytes("VmHWM") - before;
            if (i == 0 || ms < best) best = ms;
            std::printf("ms %.3f\n", ms);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", rtl::ToUtf8(e.Message()).c_str());
        return 1;
    }
    std::printf("rows %d\npeak_rise_bytes %lld\nbest_ms %.3f\n", rows, rise, best);
    std::printf("check %s|%s\n", rtl::ToUtf8(query.FieldByName(u"郵便番号")->AsString()).c_str(),
                rtl::ToUtf8(query.FieldByName(u"町域名")->AsString()).c_str());
    return 0;
}
