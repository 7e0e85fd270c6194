// The text driver's schema parsing against the size of a section: one section of N distinct
// keys (and a Col line for the table's one column), parsed for a small and a ten times larger N,
// and, in the same run, a reference that finds a repeated key as a reader that compares each key
// with all those before it does, over the small section's keys.
//
//   schema_bench [SMALL] [RUNS]        # defaults: 20000 keys, 5 runs
//
// Prints the best time of RUNS runs of each, and
//   - the larger section's parse against the reference over the smaller one: target at most 1
//     (ten times the keys in no more time than the comparing reader takes over the few);
//   - the time per key of the larger section against that of the smaller one: about 1 when
//     parsing grows in step with the keys (more where the larger section's keys no longer stay
//     in the processor's caches); the earlier reader, which compared, gave 6.1.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// The comparing reader's work over the lines "key=value" of `text`: each key compared, letter
// case aside, with every distinct key before it. Returns the number of distinct keys.
std::size_t CompareWithAllBefore(const String& text) {
    std::vector<std::u16string_view> seen;
    std::u16string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find(u"\r\n");
        const std::u16string_view line = rest.substr(0, end);
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 2);
        const std::size_t eq = line.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        const std::u16string_view key = line.substr(0, eq);
        bool again = false;
        for (std::u16string_view s : seen)
            if (SameText(s, key)) {
                again = true;
                break;
            }
        if (!again) seen.push_back(key);
    }
    return seen.size();
}

double BestReference(const String& text, int runs) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = NowMs();
        const std::size_t keys = CompareWithAllBefore(text);
        const double ms = NowMs() - t0;
        if (keys == 0) std::exit(1);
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
        const String small_text = Section(small);
        const double t_small = BestParse(small_text, runs);
        const double t_large = BestParse(Section(large), runs);
        const double t_reference = BestReference(small_text, runs);
        const double against_reference = t_large / t_reference;
        const double per_key = (t_large / large) / (t_small / small);
        std::printf("%d keys: %.3f ms   %d keys: %.3f ms   comparing reader, %d keys: %.3f ms   best of %d runs\n",
                    small, t_small, large, t_large, small, t_reference, runs);
        std::printf("%d keys against the comparing reader's %d: %.3f (target 1: %s)\n", large, small, against_reference,
                    against_reference <= 1 ? "ok" : "NOT MET");
        std::printf("time per key, %d against %d: %.2f\n", large, small, per_key);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", rtl::ToUtf8(e.Message()).c_str());
        return 1;
    }
    return 0;
}
