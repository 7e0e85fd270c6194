/*
 * Handles paths as UTF-16 text, asks the system about files, and computes and prints date values.
 * A date value is a double: its whole part counts days from 1899-12-30, its fraction is the time
 * of day. Paths become UTF-8 in NativePath just before a system call, and the file queries, except
 * DirectoryExists, first go through ResolveNameCase. Calendar work rests on the pair DaysFromCivil
 * and CivilFromDays, which count from 1970-01-01 and are shifted by kUnixEpochDay. The path and
 * clock set for testing are plain globals, shared without a lock.
 */
#include "rtl/SysUtils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "rtl/CodePage.h"

namespace {

String g_program_path_override;
std::function<TDateTime()> g_clock;

bool IsDelim(char16_t c) { return c == PathDelim; }

// The index runs one ahead of the character tested, so the unsigned counter stops at 0 instead of
// wrapping; an empty path gives npos.
std::size_t LastDelim(std::u16string_view p) {
    for (std::size_t i = p.size(); i > 0; --i)
        if (IsDelim(p[i - 1])) return i - 1;
    return std::u16string_view::npos;
}

// The inverse of DaysFromCivil. Years are counted from March, which puts the leap day last, in
// eras of 400 years or 146097 days. For z = 0: 719468 is era 4, day 135080, year 369 of the era
// and day 306 of that year; mp is 10, so January 1, and the year 1969 becomes 1970.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    // Division truncates towards zero, so a negative count is lowered first to land in the era
    // below.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    y = static_cast<int>(yy + (m <= 2));
}

constexpr long long kUnixEpochDay = 25569;  // 1970-01-01 as a date value

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12: it indexes the table unchecked.
int DaysInMonth(int y, int m) {
    static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : k[m - 1];
}

// The whole day and the time of day of a date value (negative values count the time backwards
// from the day, as the date type does).
long long DayPart(TDateTime dt) { return static_cast<long long>(std::trunc(dt)); }
// For -1.25 the day is -1 and the time 0.25: 06:00 on 1899-12-29.
double TimePart(TDateTime dt) { return std::fabs(dt - std::trunc(dt)); }

String Pad(int v, int width) {
    String s = IntToStr(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
    return s;
}

}  // namespace

// The delimiter stays on, so that this and ExtractFileName join up to the path again;
// ResolveNameCase relies on it.
String ExtractFilePath(std::u16string_view path) {
    std::size_t i = LastDelim(path);
    return i == std::u16string_view::npos ? String() : String(path.substr(0, i + 1));
}

String ExtractFileDir(std::u16string_view path) {
    std::size_t i = LastDelim(path);
    if (i == std::u16string_view::npos) return String();
    // For "/name" the delimiter is the root itself; cutting it off would leave an empty folder.
    if (i == 0) return u"/";
    return String(path.substr(0, i));
}

String ExtractFileName(std::u16string_view path) {
    std::size_t i = LastDelim(path);
    return String(i == std::u16string_view::npos ? path : path.substr(i + 1));
}

String IncludeTrailingPathDelimiter(std::u16string_view path) {
    String s(path);
    if (s.empty() || !IsDelim(s.back())) s += PathDelim;
    return s;
}

String ExcludeTrailingPathDelimiter(std::u16string_view path) {
    String s(path);
    // A lone "/" keeps its delimiter, since without it the root would become an empty path.
    if (s.size() > 1 && IsDelim(s.back())) s.pop_back();
    return s;
}

// A dot counts only after the last delimiter: "a.d/b" with ".txt" gives "a.d/b.txt". The new
// extension brings its own dot.
String ChangeFileExt(std::u16string_view path, std::u16string_view ext) {
    std::size_t slash = LastDelim(path);
    std::size_t dot = path.rfind(u'.');
    if (dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash))
        return String(path.substr(0, dot)) + String(ext);
    return String(path) + String(ext);
}

// Works on the text alone beyond asking for the working directory: the path need not exist and
// links are not followed. "/a/b/../c/" gives "/a/c/".
String ExpandFileName(std::u16string_view path) {
    if (path.empty()) return String();
    String full;
    if (!IsDelim(path.front())) {
        std::string cwd(4096, '\0');
        if (getcwd(cwd.data(), cwd.size())) {
            // getcwd ends the path with a NUL; the rest of the buffer must go before the text is
            // converted.
            cwd.resize(std::strlen(cwd.c_str()));
            full = rtl::FromUtf8(cwd);
        }
        full += PathDelim;
    }
    full.append(path);
    // Nothing lies above the root: "/.." is "/".
    std::vector<String> steps;
    std::size_t i = 0;
    while (i < full.size()) {
        std::size_t j = full.find(PathDelim, i);
        if (j == String::npos) j = full.size();
        const String step = full.substr(i, j - i);
        if (step == u"..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != u".") {
            steps.push_back(step);
        }
        i = j + 1;
    }
    String out;
    for (const String& step : steps) out += PathDelim + step;
    // A final delimiter is kept, and a path with no steps left is the root.
    if (out.empty() || IsDelim(full.back())) out += PathDelim;
    return out;
}

namespace rtl {

// Days from 1970-01-01, negative before it. For 2000-03-01 the era is 5 and the day in it 0, so 5
// * 146097 - 719468 = 11017. The day is not checked against the month.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 turns unsigned here and wraps, but the sum comes out right: March is 0, February 11.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::string NativePath(std::u16string_view path) { return ToUtf8(path); }

// An entry with the exact name wins, even a dangling link, as lstat does not follow it. Otherwise
// the folder is searched for a name that differs only in ASCII case, and the first one readdir
// returns is taken. The folder part must already be in the right case. Without a match the path
// comes back unchanged.
String ResolveNameCase(std::u16string_view path) {
    String p(path);
    struct stat st;
    if (p.empty() || lstat(NativePath(p).c_str(), &st) == 0) return p;
    String dir = ExtractFilePath(p);
    String name = ExtractFileName(p);
    if (name.empty()) return p;
    DIR* d = opendir(dir.empty() ? "." : NativePath(dir).c_str());
    if (!d) return p;
    String found;
    while (dirent* e = readdir(d)) {
        String candidate = FromUtf8(e->d_name);
        if (SameText(candidate, name)) {
            found = dir + candidate;
            break;
        }
    }
    closedir(d);
    return found.empty() ? p : found;
}

String ProgramFilePath() {
    if (!g_program_path_override.empty()) return g_program_path_override;
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return String();
    // readlink writes no ending NUL, so its count sets the length.
    buf.resize(static_cast<std::size_t>(n));
    return FromUtf8(buf);
}

// An empty path switches back to the real one.
void SetProgramFilePathForTesting(const String& path) { g_program_path_override = path; }

// An empty function switches Now back to the system clock.
void SetClockForTesting(std::function<TDateTime()> clock) { g_clock = std::move(clock); }

String SysErrorMessage(int error_number) {
    char buf[512];
    // GNU strerror_r: returns the message, which need not be in buf. It is in the locale's charset.
    const char* msg = strerror_r(error_number, buf, sizeof buf);
    return DecodeLocaleText(msg);
}

}  // namespace rtl

// stat follows links, so a dangling link does not exist here and a link to a folder is not a file.
bool FileExists(std::u16string_view path) {
    struct stat st;
    return stat(rtl::NativePath(rtl::ResolveNameCase(path)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::u16string_view path) {
    struct stat st;
    return stat(rtl::NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(std::u16string_view path) {
    String real = rtl::ResolveNameCase(path);
    struct stat st;
    std::string native = rtl::NativePath(real);
    // lstat looks at the link itself, so a link goes and its target stays, even where the target
    // is a folder.
    if (lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return unlink(native.c_str()) == 0;
}

std::optional<TDateTime> FileAge(std::u16string_view path) {
    struct stat st;
    if (stat(rtl::NativePath(rtl::ResolveNameCase(path)).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    return UnixToDateTimeLocal(st.st_mtim.tv_sec) + (st.st_mtim.tv_nsec / 1e9) / 86400.0;
}

TDateTime EncodeDate(int year, int month, int day) {
    return static_cast<TDateTime>(rtl::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                  kUnixEpochDay);
}

// The result is a fraction of a day: 06:00 gives 21600000 / 86400000 = 0.25.
TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    CivilFromDays(DayPart(dt) - kUnixEpochDay, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
    // Rounded, because most times have no exact binary fraction and truncating could lose a
    // millisecond.
    long long ms = std::llround(TimePart(dt) * 86400000.0);
    // A time that rounds up to 24:00 stays at 23:59:59.999, as DecodeDate does not move to the
    // next day with it.
    if (ms >= 86400000) ms = 86399999;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime UnixToDateTimeLocal(long long unix_seconds) {
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
}

TDateTime Now() {
    if (g_clock) return g_clock();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixToDateTimeLocal(ts.tv_sec) + (ts.tv_nsec / 1000000) / 86400000.0;
}

TDateTime Date() { return std::trunc(Now()); }

// Months are counted from year 0 and the day is cut to the length of the new month: 2024-01-31
// plus 1 is month 24289, so February 2024, and day 31 becomes 29.
TDateTime IncMonth(TDateTime dt, int months) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    long long total = static_cast<long long>(y) * 12 + (m - 1) + months;
    y = static_cast<int>(total >= 0 ? total / 12 : (total - 11) / 12);
    m = static_cast<int>(total - static_cast<long long>(y) * 12) + 1;
    d = std::min(d, DaysInMonth(y, m));
    TDateTime day = EncodeDate(y, m, d);
    double t = TimePart(dt);
    // Before day 0 the time counts away from zero, so it is subtracted.
    return day >= 0 ? day + t : day - t;
}

// Runs of y, m, d, h, n and s in either case become numbers; quoted text and other characters are
// copied. An m run directly after an h run means minutes, otherwise the month: "hh:mm" at 09:05
// gives "09:05".
String FormatDateTime(std::u16string_view pattern, TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(dt, y, mo, d);
    DecodeTime(dt, h, mi, s, ms);
    String out;
    bool after_hour = false;
    std::size_t i = 0;
    auto run = [&](char16_t c) {
        std::size_t n = 0;
        while (i + n < pattern.size() && (pattern[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < pattern.size()) {
        char16_t c = pattern[i];
        char16_t lc = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c | 0x20) : c;
        if (c == u'"' || c == u'\'') {
            std::size_t end = pattern.find(c, i + 1);
            // A quote left open reaches to the end of the pattern.
            if (end == std::u16string_view::npos) end = pattern.size();
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end < pattern.size() ? end + 1 : end;
            continue;
        }
        std::size_t n =
            (lc == u'y' || lc == u'm' || lc == u'd' || lc == u'h' || lc == u'n' || lc == u's') ? run(lc) : 0;
        const bool was_hour = after_hour;
        // Another field ends the link to the hour; separators and quoted text do not, which lets
        // the colon stand in "hh:mm".
        if (n) after_hour = false;
        switch (n ? lc : 0) {
            case u'y': out += n <= 2 ? Pad(y % 100, 2) : Pad(y, 4); break;
            case u'm': out += Pad(was_hour ? mi : mo, n >= 2 ? 2 : 1); break;
            case u'd': out += Pad(d, n >= 2 ? 2 : 1); break;
            case u'h':
                out += Pad(h, n >= 2 ? 2 : 1);
                after_hour = true;
                i += n;
                continue;
            case u'n': out += Pad(mi, n >= 2 ? 2 : 1); break;
            case u's': out += Pad(s, n >= 2 ? 2 : 1); break;
            default:
                out += c;
                i += 1;
                continue;
        }
        i += n;
    }
    return out;
}
