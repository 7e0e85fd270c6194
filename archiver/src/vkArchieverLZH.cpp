#include "archiver/vkArchieverLZH.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/BlockingCall.h"
#include "rtl/CodePage.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
// The library is bound at run time: its pointer types only, the pointers below take its names.
#define UNLHA32_NO_PROTOTYPES
#include "unlha32/unlha32.h"

namespace {

using TUnlha = UnlhaProc;
using TUnlhaSetOwnerWindow = UnlhaSetOwnerWindowProc;
using TUnlhaClearOwnerWindow = UnlhaClearOwnerWindowProc;
using TUnlhaGetVersion = UnlhaGetVersionProc;

// One set of entry points for the whole process, rebound by every creation that loads the
// library and left alone when a component releases it. Loading the same name again gives the
// same module, so all components that hold the library share one copy and these addresses.
TUnlha Unlha = nullptr;
TUnlhaSetOwnerWindow UnlhaSetOwnerWindow = nullptr;
TUnlhaClearOwnerWindow UnlhaClearOwnerWindow = nullptr;  // bound, never called
TUnlhaGetVersion UnlhaGetVersion = nullptr;

constexpr std::uint32_t kOutputSize = 8192;

// Path rules of the command lines. "/" is the only delimiter; a colon and a backslash are
// ordinary characters, so there are no drives. Folder part, name part, the ensured trailing
// delimiter ("" becomes "/") and the ".EXE" extension are the platform's own
// (ExtractFilePath, ExtractFileName, IncludeTrailingPathDelimiter, ChangeFileExt).

// Drops one final "/". Unlike ExcludeTrailingPathDelimiter the root is no exception: "/"
// becomes "", so that the common-folder search can shrink past the root to the empty base.
String DropTrailingDelimiter(const String& s) {
    if (!s.empty() && s.back() == PathDelim) return s.substr(0, s.size() - 1);
    return s;
}

// The parent folder, with its delimiter, of the folder part of `path` ("/a/b/" gives "/a/",
// "/a/b.txt" gives "/a/", "/" and "a" give "").
String ParentFolder(const String& path) { return ExtractFilePath(DropTrailingDelimiter(path)); }

bool StartsWith(const String& s, const String& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The control file's place beside the archive, for the time of the add command. A file that
// already holds the name is not ours to destroy: it is moved to a name of its own first and put
// back when the control file is gone, so that writing the control file neither overwrites it
// nor, for a link, writes into its target. If it cannot be moved aside, nothing is written and
// the error passes on; if it cannot be put back, it stays under the name it was moved to.
class TControlFileSlot {
public:
    explicit TControlFileSlot(const String& path) : path_(path), native_(rtl::NativePath(path)) {
        struct stat st;
        if (lstat(native_.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        std::string kept = native_ + ".kept-XXXXXX";
        const int fd = mkstemp(kept.data());
        if (fd >= 0) close(fd);
        if (fd < 0 || std::rename(native_.c_str(), kept.c_str()) != 0) {
            const int error = errno;
            if (fd >= 0) unlink(kept.c_str());
            throw EFCreateError(path, error);
        }
        kept_ = kept;
    }
    ~TControlFileSlot() {
        DeleteFile(path_);  // a failure to delete is ignored
        if (!kept_.empty()) std::rename(kept_.c_str(), native_.c_str());
    }
    TControlFileSlot(const TControlFileSlot&) = delete;
    TControlFileSlot& operator=(const TControlFileSlot&) = delete;

private:
    String path_;
    std::string native_;
    std::string kept_;
};

// The owner's window, when it is a windowed control; asking for it creates the window.
HWND OwnerWindow(TComponent* AOwner) {
    if (auto* windowed = dynamic_cast<IWindowed*>(AOwner)) return windowed->GetHandle();
    return 0;
}

}  // namespace

TvkArchieverLZH::TvkArchieverLZH(TComponent* AOwner) : TComponent(AOwner) {
    FDllHandle = LoadLibraryW(u"UNLHA32.DLL");
    // Handles below 32 are error codes, not modules.
    if (FDllHandle < 32) {
        FDllHandle = 0;
        return;
    }
    // A constructor that raises never reaches the destructor: give the library back here.
    try {
        FHandle = OwnerWindow(AOwner);
        Unlha = reinterpret_cast<TUnlha>(GetProcAddress(FDllHandle, "Unlha"));
        UnlhaSetOwnerWindow = reinterpret_cast<TUnlhaSetOwnerWindow>(GetProcAddress(FDllHandle, "UnlhaSetOwnerWindow"));
        UnlhaClearOwnerWindow =
            reinterpret_cast<TUnlhaClearOwnerWindow>(GetProcAddress(FDllHandle, "UnlhaClearOwnerWindow"));
        UnlhaGetVersion = reinterpret_cast<TUnlhaGetVersion>(GetProcAddress(FDllHandle, "UnlhaGetVersion"));
        // Also with no window (0): the library then drops an owner window that an earlier
        // component gave it and that may be gone by now.
        if (UnlhaSetOwnerWindow) UnlhaSetOwnerWindow(reinterpret_cast<void*>(FHandle));
    } catch (...) {
        FreeLibrary(FDllHandle);
        FDllHandle = 0;
        FHandle = 0;
        throw;
    }
}

TvkArchieverLZH::~TvkArchieverLZH() {
    if (FDllHandle != 0) FreeLibrary(FDllHandle);
    FDllHandle = 0;
}

String TvkArchieverLZH::QuoteArg(const String& S) { return u"\"" + ReplaceAll(S, u"\"", u"\"\"") + u"\""; }

bool TvkArchieverLZH::ExecuteCommand(const String& Command, String& AMsg, int* Status) {
    if (!Unlha) {
        AMsg.clear();
        return false;
    }
    std::array<char, kOutputSize> output;
    output.fill(0);
    const std::string command = rtl::EncodeAnsi(Command);  // c_str() ends it with its NUL
    const TUnlha call = Unlha;
    void* const owner = reinterpret_cast<void*>(FHandle);
    char* const buffer = output.data();
    // Whatever the library returns, the call came back; an exception or a processor fault
    // inside it does not. The window's thread waits for it, but its windows keep answering.
    int status = 0;
    rtl::TGuardResult result;
    // Not made while the program is closing (rtl/BlockingCall.h): a failed call.
    if (!rtl::RunBlockingCall(
            [&] { result = rtl::GuardedCall([&] { status = call(owner, command.c_str(), buffer, kOutputSize); }); })) {
        AMsg.clear();
        return false;
    }
    AMsg = rtl::DecodeAnsi(std::string_view(output.data(), strnlen(output.data(), kOutputSize)));
    if (Status) *Status = status;
    return result.Ok();
}

String TvkArchieverLZH::CommonBasePath(TStrings& List) {
    if (List.Count() == 0) return String();
    String base = ParentFolder(List[0]);
    for (int i = 0; i < List.Count(); ++i) {
        const String folder = ParentFolder(List[i]);
        // Every candidate ends with "/" or is empty, so only whole folder names match. Each
        // step makes it strictly shorter and the empty candidate matches every folder, so
        // this ends.
        while (folder.compare(0, base.size(), base) != 0) base = ParentFolder(base);
    }
    for (int i = 0; i < List.Count(); ++i) {
        const String entry = List[i];
        if (StartsWith(entry, base)) List.Put(i, entry.substr(base.size()));
    }
    return base;
}

bool TvkArchieverLZH::PackFiles(TStrings& SrcPathList, const String& DestFile, String& AMsg) {
    if (FDllHandle == 0) return false;
    String base, files;
    if (SrcPathList.Count() == 1) {
        const String entry = SrcPathList[0];
        // The root keeps its delimiter here: "/" is a folder.
        if (DirectoryExists(ExcludeTrailingPathDelimiter(entry))) {
            base = IncludeTrailingPathDelimiter(entry);
            files = u"*";
        } else {
            base = ExtractFilePath(entry);
            files = QuoteArg(ExtractFileName(entry));
        }
    } else {
        base = CommonBasePath(SrcPathList);
        for (int i = 0; i < SrcPathList.Count(); ++i)
            files += QuoteArg(ExcludeTrailingPathDelimiter(SrcPathList[i])) + u" ";
    }
    return ExecuteCommand(u"a -a1 -r2 -x1 -l1 -jp0 -n1 " + QuoteArg(DestFile) + u" " + QuoteArg(base) + u" " + files,
                          AMsg);
}

bool TvkArchieverLZH::PackFiles(const String& SrcPath, const String& DestPath, String& AMsg) {
    TStringList list;  // released on every path, also when an exception passes
    list.Add(SrcPath);
    return PackFiles(list, DestPath, AMsg);
}

bool TvkArchieverLZH::UnPackFiles(const String& SrcPath, const String& DestPath, String& AMsg) {
    if (FDllHandle == 0) return false;
    return ExecuteCommand(u"e -a1 -r2 -x1 -jp0 -c1 -m1 -n1 " + QuoteArg(SrcPath) + u" " +
                              QuoteArg(IncludeTrailingPathDelimiter(DestPath)),
                          AMsg);
}

bool TvkArchieverLZH::MakeSFX(const String& SrcPath, const String& DestPath, const String& AutoRunFile, String& AMsg) {
    if (FDllHandle == 0 || !FileExists(SrcPath)) return false;
    // Only the name goes to the library, untrimmed; the program is made beside the archive.
    String output_name = ExtractFileName(DestPath);
    if (Trim(output_name).empty()) output_name = ChangeFileExt(ExtractFileName(SrcPath), u".EXE");
    const String sfx_command = u"s -gx11 -gw4 " + QuoteArg(SrcPath) + u" -x1 -r2 -gr" + QuoteArg(output_name);
    bool ok = true;
    if (!AutoRunFile.empty()) {
        // The control entry "$" names the command that the self-extracting program runs after
        // extracting; it goes into the archive from a file of that name beside the archive.
        const String control_file = ExtractFilePath(SrcPath) + u"$";
        TControlFileSlot slot(control_file);  // the control file is gone again on every path
        TStringList control;
        control.Add(u"$Command=" + QuoteArg(AutoRunFile));
        control.SaveToFile(control_file);  // ANSI code page, no mark, CR LF
        ok = ExecuteCommand(u"a " + QuoteArg(SrcPath) + u" " + QuoteArg(control_file), AMsg);
    }
    if (ok) ok = ExecuteCommand(sfx_command, AMsg);
    return ok;
}

bool TvkArchieverLZH::NotAnArchive(const String& ArcFile) {
    if (FDllHandle == 0) return false;
    // The library's error number for a file in which it finds no LZH archive header.
    constexpr int kNoArchive = 3;
    String msg;
    int status = 0;
    return ExecuteCommand(u"l " + QuoteArg(ArcFile), msg, &status) && status == kNoArchive;
}

namespace {

// The digits at Text[*At...] as a number, *At moved past them; false when there are none or the
// number passes the largest a long long holds.
bool ReadCount(const String& Text, std::size_t* At, unsigned long long* Value) {
    constexpr unsigned long long kMax = static_cast<unsigned long long>(LLONG_MAX);
    const std::size_t first = *At;
    unsigned long long v = 0;
    for (; *At < Text.size() && Text[*At] >= u'0' && Text[*At] <= u'9'; ++*At) {
        const unsigned digit = Text[*At] - u'0';
        if (v > (kMax - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *Value = v;
    return *At > first;
}

bool ReadWord(const String& Text, std::size_t* At, const char16_t* Word) {
    const std::size_t n = std::char_traits<char16_t>::length(Word);
    if (Text.compare(*At, n, Word) != 0) return false;
    *At += n;
    return true;
}

}  // namespace

long long TvkArchieverLZH::ListedOriginalSize(const String& ArcFile) {
    if (FDllHandle == 0) return -1;
    String msg;
    int status = -1;
    if (!ExecuteCommand(u"l " + QuoteArg(ArcFile), msg, &status) || status != 0) return -1;
    // The listing: a heading line, one line for each member ("METHD ORIGINAL PACKED ...", the
    // method five characters wide), and "N members, ORIGINAL bytes, packed PACKED bytes" last,
    // every line ended by a line feed. A listing cut short to fit the output ends otherwise.
    std::vector<String> lines;
    for (std::size_t at = 0; at < msg.size();) {
        const std::size_t end = msg.find(u'\n', at);
        if (end == String::npos) return -1;
        lines.push_back(msg.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 2 || !StartsWith(lines.front(), u"Method ")) return -1;
    unsigned long long sum = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const String& line = lines[i];
        std::size_t at = 5;
        if (line.size() <= at || line[at] != u' ') return -1;
        while (at < line.size() && line[at] == u' ') ++at;
        unsigned long long size = 0;
        if (!ReadCount(line, &at, &size) || at >= line.size() || line[at] != u' ') return -1;
        if (size > static_cast<unsigned long long>(LLONG_MAX) - sum) return -1;
        sum += size;
    }
    const String& last = lines.back();
    std::size_t at = 0;
    unsigned long long members = 0, total = 0, packed = 0;
    if (!ReadCount(last, &at, &members) || !ReadWord(last, &at, u" members, ") || !ReadCount(last, &at, &total) ||
        !ReadWord(last, &at, u" bytes, packed ") || !ReadCount(last, &at, &packed) || !ReadWord(last, &at, u" bytes") ||
        at != last.size())
        return -1;
    if (members != lines.size() - 2 || total != sum) return -1;
    return static_cast<long long>(total);
}

String TvkArchieverLZH::GetVersion() {
    if (FDllHandle == 0 || !UnlhaGetVersion) return String();
    try {
        const TUnlhaGetVersion call = UnlhaGetVersion;
        int version = 0;
        if (!rtl::GuardedCall([&] { version = call(); }).Ok()) return String();
        const unsigned n = static_cast<std::uint16_t>(version);
        return u"Ver. " + FormatFloat(u"#.##", n / 100.0);
    } catch (...) { return String(); }
}
