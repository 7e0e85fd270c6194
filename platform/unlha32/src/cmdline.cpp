// The command line: splitting it into arguments, the switches, and running the command.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "charset.h"
#include "commands.h"

namespace lzh {
namespace {

// Turns a command line, given as one string or as separate arguments, into an Options value and
// hands it to the matching cmd_ function. Both entry points build a list of Arg and pass it to
// run(), which lets parse_switch() fill the options, takes the first plain argument as the command
// letter and collects the others in order. Everything is parsed before a command starts, so a bad
// switch stops the run before any archive work. Errors go to the Report, whose status becomes the
// result. is_switch is kept beside the text because quotes are gone after splitting, and a quoted
// leading '-' marks no switch.
struct Arg {
    std::string text;
    bool is_switch = false;
};

// Splits a command line: blanks separate arguments; double quotes group, and a doubled
// quote inside them stands for one quote; a switch's value may follow it in quotes.
std::vector<Arg> tokenize(const std::string& s) {
    std::vector<Arg> out;
    std::size_t i = 0, n = s.size();
    while (true) {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        if (i >= n) break;
        Arg a;
        bool first = true;
        // A quoted group ends neither the argument nor the loop, so a"b c"d comes out as the
        // single argument ab cd. An unclosed quote runs to the end of the string.
        while (i < n && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
            if (s[i] == '"') {
                ++i;
                while (i < n) {
                    if (s[i] == '"') {
                        // Looking one character ahead must come before treating the quote as
                        // closing: "a""b" then yields a"b.
                        if (i + 1 < n && s[i + 1] == '"') {
                            a.text.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    a.text.push_back(s[i++]);
                }
            } else {
                // Just an unquoted '-' in first place counts: -x is a switch, while "-x" in quotes
                // is a plain argument and can name a file.
                if (first && s[i] == '-') a.is_switch = true;
                a.text.push_back(s[i++]);
            }
            first = false;
        }
        // Pushed even when the text is empty, so "" gives an empty argument.
        out.push_back(std::move(a));
    }
    return out;
}

// Reads the optional one-digit value of a switch, 0 to max. With no digit the switch means "on": 2
// where max is 2 (-r equals -r2), otherwise 1 (-a equals -a1). On failure `out` is left unchanged.
bool digit_switch(const std::string& v, int max, int& out) {
    if (v.empty()) {
        out = max > 1 ? (max == 2 ? 2 : 1) : 1;
        return true;
    }
    if (v.size() != 1 || v[0] < '0' || v[0] - '0' > max) return false;
    out = v[0] - '0';
    return true;
}

// Parses one switch; returns false with a message when it is unknown or malformed.
bool parse_switch(const std::string& sw, Options& o, std::string& error) {
    // Matching uses the lower-case copy, but values such as file names are cut from `sw`, which
    // keeps their case. Both have the same length, so offset 2 in `body` is offset 3 in `sw`.
    std::string low = sw;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto bad = [&]() {
        error = "unknown switch " + sw;
        return false;
    };
    if (low.size() < 2) return bad();
    const std::string body = low.substr(1);
    int v = 0;
    if (body == "lh0" || body == "z") {
        // The method is left alone here, while the -lh5- to -lh7 switches clear `store`, so the
        // last of these switches wins.
        o.store = true;
        return true;
    }
    if (body == "lh5") {
        o.method = Method::lh5;
        o.store = false;
        return true;
    }
    if (body == "lh6") {
        o.method = Method::lh6;
        o.store = false;
        return true;
    }
    if (body == "lh7") {
        o.method = Method::lh7;
        o.store = false;
        return true;
    }
    if (body.rfind("gr", 0) == 0) {
        o.sfx_name = sw.substr(3);
        if (o.sfx_name.empty()) {
            error = "switch -gr needs a file name";
            return false;
        }
        return true;
    }
    if (body.rfind("gx", 0) == 0) {
        std::string d = body.substr(2);
        if (d.empty()) d = "11";
        // Both digits or none: -gx01 sets quiet off and autorun on, a bare -gx sets both on, and
        // -gx1 is rejected.
        if (d.size() != 2 || (d[0] != '0' && d[0] != '1') || (d[1] != '0' && d[1] != '1')) return bad();
        o.sfx_quiet = d[0] == '1';
        o.sfx_autorun = d[1] == '1';
        return true;
    }
    if (body.rfind("gw", 0) == 0) {
        if (body != "gw4" && body != "gw") {
            error = "switch " + sw + ": only -gw4 (a self-extracting program for this system) is available";
            return false;
        }
        o.sfx_kind = 4;
        return true;
    }
    if (body.rfind("jc", 0) == 0) {
        o.name_charset = sw.substr(3);
        if (o.name_charset.empty()) {
            error = "switch -jc needs the name of an encoding";
            return false;
        }
        // Checked while parsing, so a misspelt encoding is reported before any name is converted.
        if (!known_encoding(o.name_charset)) {
            error = "unknown encoding " + o.name_charset + " (switch -jc)";
            return false;
        }
        return true;
    }
    if (body.rfind("ju", 0) == 0) {
        if (!digit_switch(body.substr(2), 1, v)) return bad();
        o.utf16_names = v == 1;
        return true;
    }
    if (body.rfind("jp", 0) == 0) {
        if (!digit_switch(body.substr(2), 1, v)) return bad();
        o.full_paths = v;
        return true;
    }
    // One-letter switches come after the longer names, since -lh5 would otherwise be taken as -l
    // with the invalid value "h5". The length check above guarantees that body[0] exists.
    const char letter = body[0];
    const std::string rest = body.substr(1);
    switch (letter) {
        case 'a':
            if (!digit_switch(rest, 1, v)) return bad();
            o.attributes = v;
            return true;
        case 'r':
            if (!digit_switch(rest, 2, v)) return bad();
            o.recurse = v;
            return true;
        case 'x':
            if (!digit_switch(rest, 1, v)) return bad();
            o.keep_dirs = v;
            return true;
        case 'l':
            if (!digit_switch(rest, 1, v)) return bad();
            o.follow_links = v;
            return true;
        case 'c':
            if (!digit_switch(rest, 1, v)) return bad();
            o.overwrite = v == 1;
            return true;
        case 'n':
            // The value is still checked, so -n5 is an error although a valid digit has no effect.
            if (!digit_switch(rest, 1, v)) return bad();
            return true;  // never a progress display
        case 'm':
            if (!digit_switch(rest, 1, v)) return bad();
            return true;  // never a question
        default: return bad();
    }
}

// Switches may stand before, between or after the other arguments until "--"; from there on, text
// starting with '-' is an ordinary argument.
int run(const std::vector<Arg>& args, Report& r, const ShellRules& rules = {}) {
    Options o;
    o.folder_destination = rules.folder_destination;
    o.whole_folders = rules.whole_folders;
    // The tool's default for -r is -r2; -1 until the switches are read says none was given.
    if (rules.whole_folders) o.recurse = -1;
    bool switches_done = false;
    for (const Arg& a : args) {
        if (a.is_switch && !switches_done) {
            if (a.text == "--") {
                switches_done = true;
                continue;
            }
            std::string err;
            if (!parse_switch(a.text, o, err)) {
                r.fail(kErrCommand, "Error: " + err);
                return r.status;
            }
            continue;
        }
        // Zero means that no command has been seen yet. The letter is folded to lower case, so A
        // and a are the same command.
        if (o.command == 0) {
            if (a.text.size() != 1) {
                r.fail(kErrCommand, "Error: unknown command " + a.text);
                return r.status;
            }
            o.command = static_cast<char>(std::tolower(static_cast<unsigned char>(a.text[0])));
            continue;
        }
        o.args.push_back(a.text);
    }
    // Resolved after the loop so that an explicit -r0 keeps its 0.
    if (o.recurse == -1) o.recurse = 2;
    // Every command works on an archive, named first.
    if (o.command != 0 && std::strchr("aextlvps", o.command) && o.args.empty()) {
        r.fail(kErrCommand, "Error: no archive name given");
        return r.status;
    }
    switch (o.command) {
        case 'a': return cmd_pack(o, r);
        case 'e':
        case 'x': return cmd_extract(o, r);
        case 't': return cmd_test(o, r);
        case 'l':
        case 'v': return cmd_list(o, r);
        case 'p': return cmd_print(o, r);
        case 's': return cmd_sfx(o, r);
        case 0: r.fail(kErrCommand, "Error: no command given"); return r.status;
        default: r.fail(kErrCommand, std::string("Error: unknown command ") + o.command); return r.status;
    }
}

}  // namespace

// Splitting happens inside the try, so running out of memory there is reported too. bad_alloc is
// caught first because it derives from std::exception.
int run_command_line(const std::string& command_line, Report& report) {
    try {
        return run(tokenize(command_line), report);
    } catch (const std::bad_alloc&) {
        report.fail(kErrInternal, "Error: out of memory");
    } catch (const std::exception& x) { report.fail(kErrInternal, std::string("Error: ") + x.what()); }
    return report.status;
}

int run_arguments(const std::vector<std::string>& args, Report& report, const ShellRules& rules) {
    std::vector<Arg> a;
    // The arguments arrive already split and without quoting information, so any leading '-' marks
    // a switch; a file name such as -x has to follow "--".
    for (const auto& s : args) a.push_back({s, !s.empty() && s[0] == '-'});
    try {
        return run(a, report, rules);
    } catch (const std::bad_alloc&) {
        report.fail(kErrInternal, "Error: out of memory");
    } catch (const std::exception& x) { report.fail(kErrInternal, std::string("Error: ") + x.what()); }
    return report.status;
}

}  // namespace lzh
