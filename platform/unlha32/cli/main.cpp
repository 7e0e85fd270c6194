// lzhtool: the archiver's commands from a shell, e.g. "lzhtool a -r2 -x1 out.lzh dir/ '*'".
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "charset.h"
#include "ops.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        std::fputs("usage: lzhtool l|t|e|x|a|s|p [switches] archive [arguments]\n"
                   "see platform/unlha32/README.md for the commands and switches\n", stderr);
        return lzh::kErrCommand;
    }
    std::vector<std::string> args;
    bool print = false, command_seen = false;
    for (int i = 1; i < argc; ++i) {
        args.push_back(lzh::ansi_to_utf8(argv[i]));
        if (!command_seen && !args.back().empty() && args.back()[0] != '-') {
            command_seen = true;
            print = args.back() == "p" || args.back() == "P";
        }
    }
    lzh::Report report;
    int status = lzh::run_arguments(args, report);
    // The p command writes the data to standard output, so its report goes to standard error.
    std::fputs(lzh::utf8_to_ansi(report.text).c_str(), print ? stderr : stdout);
    return status;
}
