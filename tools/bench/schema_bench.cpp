// The text driver's schema parsing against the size of a section: one section of N distinct
// keys (and a Col line for the table's one column), parsed for a small and a ten times larger N.
//
//   schema_bench [SMALL] [RUNS]        # defaults: 20000 keys, 5 runs
//
// Prints the best time of RUNS parses of each size and the time per key of the larger section
// against that of the smaller one: about 1 when parsing grows in step with the keys (target: at
// most 2), about 10 when each key is compared with all those before it.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ado/TextDriver.h"

namespace {

double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// "[DATA.CSV]", Col1, then `keys` distinct keys "Key<n>=<n>" and a last section after them.
String Section(int keys) {
    String text = u"[DATA.CSV]\r\nColNameHeader=False\r\nCol1=x Char Width 5\r\n";
    for (int i = 0; i < keys; ++i) {
        const String n = IntToStr(i);
        text += u"Key" + n + u"=" + n + u"\r\n";
    }
    text += u"[OTHER.CSV]\r\nColNameHeader=True\r\n";
    return text;
}

// The best of `runs` parses of `text`, in milliseconds.
double BestParse(const String& text, int runs) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = NowMs();
        const ado::text::TTableSchema schema = ado::text::ParseSchema(text, u"DATA.CSV", u"schema.ini");
        const double ms = NowMs() - t0;
        if (schema.ColNameHeader || schema.Columns.size() != 1) {
            std::fprintf(stderr, "the section was not read as written\n");
            std::exit(1);
        }
        if (i == 0 || ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int small = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (small <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [SMALL] [RUNS]\n", argv[0]);
        return 2;
    }
    const int large = small * 10;
    try {
        const double t_small = BestParse(Section(small), runs);
        const double t_large = BestParse(Section(large), runs);
        const double per_key = (t_large / large) / (t_small / small);
        std::printf("%d keys: %.3f ms   %d keys: %.3f ms   best of %d runs\n", small, t_small, large, t_large, runs);
        std::printf("time per key, %d against %d: %.2f (target 2: %s)\n", large, small, per_key,
                    per_key <= 2 ? "ok" : "NOT MET");
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", rtl::ToUtf8(e.Message()).c_str());
        return 1;
    }
    return 0;
}
