#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "rtl/BlockingCall.h"
#include "rtl/FormatSettings.h"
#include "rtl/SysUtils.h"
#include "rtl/Windows.h"

#include "temp_dir.h"
#include "test_hooks.h"

namespace fs = std::filesystem;

namespace {

// The file a loaded system library was loaded from, found through one of its symbols.
std::string LibraryFileOf(const char* library, const char* symbol) {
    void* h = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen(library, RTLD_NOW);
    Dl_info info{};
    void* sym = h ? dlsym(h, symbol) : nullptr;
    std::string file = sym && dladdr(sym, &info) && info.dli_fname ? info.dli_fname : "";
    if (h) dlclose(h);
    return file;
}

using CosFn = double (*)(double);

}  // namespace

// ---- Module loading ----

TEST(LoadLibrary, ByLoaderNameSameHandleAndCountedUses) {
    testkit::Hook no_folder(rtl::SetProgramFilePathForTesting, u"/nonexistent-folder/prog");
    HMODULE first = LoadLibraryW(u"libm.so.6");
    ASSERT_GE(first, 32u) << rtl::ToUtf8(rtl::LastLoadLibraryError());
    HMODULE second = LoadLibraryW(u"libm.so.6");
    EXPECT_EQ(second, first);
    auto cos_fn = reinterpret_cast<CosFn>(GetProcAddress(first, "cos"));
    ASSERT_NE(cos_fn, nullptr);
    EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
    EXPECT_EQ(GetProcAddress(first, "no_such_export_here"), nullptr);
    EXPECT_EQ(GetProcAddress(first, nullptr), nullptr);

    // Two loads, two uses: the handle stays valid until the second FreeLibrary.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "cos"), nullptr);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetProcAddress(first, "cos"), nullptr);
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_FALSE(FreeLibrary(0));
}

TEST(LoadLibrary, FailureGivesZero) {
    testkit::Hook no_folder(rtl::SetProgramFilePathForTesting, u"/nonexistent-folder/prog");
    EXPECT_EQ(LoadLibraryW(u"no-such-library-anywhere.so"), 0u);
    EXPECT_FALSE(rtl::LastLoadLibraryError().empty());
    EXPECT_EQ(LoadLibraryW(u""), 0u);  // never the program itself
    EXPECT_EQ(LoadLibraryW(u"/nonexistent-folder/libm.so.6"), 0u);
}

// The program's folder comes first: the exact name, then a name that differs only in ASCII
// letter case; only then does the loader search by name.
TEST(LoadLibrary, ProgramFolderFirstThenLetterCaseThenLoader) {
    const std::string libm = LibraryFileOf("libm.so.6", "cos");
    const std::string libc = LibraryFileOf("libc.so.6", "printf");
    ASSERT_FALSE(libm.empty());
    ASSERT_FALSE(libc.empty());
    TempDir dir;
    fs::create_symlink(libm, dir.path / "Maths.Module");
    // A file in the program's folder that shadows a name the loader would find elsewhere.
    fs::create_symlink(libc, dir.path / "libm.so.6");
    testkit::Hook program(rtl::SetProgramFilePathForTesting, dir / "prog");
    const String libm_path = rtl::FromUtf8(libm);

    struct Case {
        const char* what;
        const char16_t* name;
        const char* export_expected;  // found in the loaded module
        const char* export_absent;    // must not be: tells which file was loaded
    };
    const Case cases[] = {
        {.what = "exact name in the program folder",
         .name = u"Maths.Module",
         .export_expected = "cos",
         .export_absent = "printf"},
        {.what = "other letter case in the program folder",
         .name = u"maths.module",
         .export_expected = "cos",
         .export_absent = "printf"},
        {.what = "program folder before the loader's search",
         .name = u"libm.so.6",
         .export_expected = "printf",
         .export_absent = "cos"},
        {.what = "a path is loaded from that path",
         .name = libm_path.c_str(),
         .export_expected = "cos",
         .export_absent = "printf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HMODULE h = LoadLibraryW(c.name);
        ASSERT_GE(h, 32u) << rtl::ToUtf8(rtl::LastLoadLibraryError());
        EXPECT_NE(GetProcAddress(h, c.export_expected), nullptr);
        EXPECT_EQ(GetProcAddress(h, c.export_absent), nullptr);
        EXPECT_TRUE(FreeLibrary(h));
    }
    // The same file under two names is one module with one handle.
    HMODULE a = LoadLibraryW(u"Maths.Module");
    HMODULE b = LoadLibraryW(u"MATHS.MODULE");
    EXPECT_EQ(a, b);
    FreeLibrary(a);
    FreeLibrary(b);
    // A name of no file in the folder, and unknown to the loader.
    EXPECT_EQ(LoadLibraryW(u"Maths.Modules"), 0u);
}

TEST(LoadLibrary, TestHookAnswersInstead) {
    {
        testkit::Hook load(rtl::SetLoadLibraryForTesting,
                           [](const String& name) -> HMODULE { return name == u"x" ? 7 : 0; });
        EXPECT_EQ(LoadLibraryW(u"x"), 7u);
        EXPECT_EQ(LoadLibraryW(u"libm.so.6"), 0u);
    }
    HMODULE h = LoadLibraryW(u"libm.so.6");
    EXPECT_GE(h, 32u);
    FreeLibrary(h);
}

// ---- Guarded calls ----

namespace {

int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_seven = 7;  // a dividend the compiler cannot know, so the division stays a division
volatile int g_sink = 0;

// Deep enough to run out of any stack; the volatile frame keeps it from becoming a loop.
int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > 1 << 30) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

bool SignalBlocked(int sig) {
    sigset_t set;
    sigprocmask(SIG_BLOCK, nullptr, &set);
    return sigismember(&set, sig) == 1;
}

void MarkerHandler(int) {}

}  // namespace

TEST(GuardedCall, ExceptionsAndFaultsBecomeFailures) {
    struct Case {
        const char* what;
        void (*call)();
        rtl::TGuardOutcome outcome;
        int signal;
        String message;  // empty: not checked
    };
    const Case cases[] = {
        {.what = "returns",
         .call = [] { g_sink = 1; },
         .outcome = rtl::TGuardOutcome::Returned,
         .signal = 0,
         .message = u""},
        {.what = "std exception",
         .call = [] { throw std::runtime_error("boom"); },
         .outcome = rtl::TGuardOutcome::Exception,
         .signal = 0,
         .message = u"boom"},
        {.what = "layer exception",
         .call = [] { throw Exception(u"失敗しました"); },
         .outcome = rtl::TGuardOutcome::Exception,
         .signal = 0,
         .message = u"失敗しました"},
        {.what = "not an exception class",
         .call = [] { throw 42; },
         .outcome = rtl::TGuardOutcome::Exception,
         .signal = 0,
         .message = u""},
        {.what = "null pointer write",
         .call = [] { *g_null = 1; },
         .outcome = rtl::TGuardOutcome::Fault,
         .signal = SIGSEGV,
         .message = u""},
        {.what = "integer division by zero",
         .call = [] { g_sink = g_seven / g_zero; },
         .outcome = rtl::TGuardOutcome::Fault,
         .signal = SIGFPE,
         .message = u""},
        {.what = "illegal instruction",
         .call = [] { __builtin_trap(); },
         .outcome = rtl::TGuardOutcome::Fault,
         .signal = SIGILL,
         .message = u""},
        {.what = "bus error",
         .call = [] { raise(SIGBUS); },
         .outcome = rtl::TGuardOutcome::Fault,
         .signal = SIGBUS,
         .message = u""},
        {.what = "stack overflow",
         .call = [] { g_sink = Recurse(0); },
         .outcome = rtl::TGuardOutcome::Fault,
         .signal = SIGSEGV,
         .message = u""},
    };

    // A handler of the program's own must be back in place after every call.
    struct sigaction mine {};
    mine.sa_handler = MarkerHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction before[4];
    const int sigs[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int i = 0; i < 4; ++i) sigaction(sigs[i], &mine, &before[i]);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtl::TGuardResult r = rtl::GuardedCall(c.call);
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.Ok(), c.outcome == rtl::TGuardOutcome::Returned);
        EXPECT_EQ(r.Signal, c.signal);
        if (!c.message.empty()) EXPECT_EQ(r.Message, c.message);
        if (!r.Ok()) EXPECT_FALSE(r.Message.empty());
        for (int s : sigs) {
            struct sigaction now {};
            sigaction(s, nullptr, &now);
            EXPECT_EQ(now.sa_handler, &MarkerHandler) << "signal " << s;
            EXPECT_FALSE(SignalBlocked(s)) << "signal " << s;
        }
    }
    for (int i = 0; i < 4; ++i) sigaction(sigs[i], &before[i], nullptr);
}

TEST(GuardedCall, NestedCallsEachCatchTheirOwnFault) {
    rtl::TGuardResult inner;
    int after_inner = 0;
    rtl::TGuardResult outer = rtl::GuardedCall([&] {
        inner = rtl::GuardedCall([] { *g_null = 2; });
        after_inner = 1;  // the outer call goes on after the inner fault
        *g_null = 3;
    });
    EXPECT_EQ(inner.Outcome, rtl::TGuardOutcome::Fault);
    EXPECT_EQ(after_inner, 1);
    EXPECT_EQ(outer.Outcome, rtl::TGuardOutcome::Fault);
    EXPECT_EQ(outer.Signal, SIGSEGV);
    // And a plain call still works afterwards.
    int value = 0;
    EXPECT_TRUE(rtl::GuardedCall([&] { value = 5; }).Ok());
    EXPECT_EQ(value, 5);
}

// ---- Number formatting ----

TEST(FormatFloat, PicturePatterns) {
    struct Case {
        const char16_t* pattern;
        double value;
        char16_t separator;
        const char16_t* expected;
    };
    const Case cases[] = {
        {.pattern = u"#.##", .value = 2.68, .separator = u'.', .expected = u"2.68"},
        {.pattern = u"#.##", .value = 2.7, .separator = u'.', .expected = u"2.7"},
        {.pattern = u"#.##", .value = 3, .separator = u'.', .expected = u"3"},
        {.pattern = u"#.##", .value = 0.5, .separator = u'.', .expected = u".5"},
        {.pattern = u"#.##", .value = 0, .separator = u'.', .expected = u""},
        {.pattern = u"#.##", .value = 655.35, .separator = u'.', .expected = u"655.35"},
        {.pattern = u"#.##", .value = 2.68, .separator = u',', .expected = u"2,68"},
        {.pattern = u"#.##", .value = 3, .separator = u',', .expected = u"3"},
        {.pattern = u"#.##", .value = 1.004, .separator = u'.', .expected = u"1"},
        {.pattern = u"#.##", .value = 1.996, .separator = u'.', .expected = u"2"},
        {.pattern = u"#.##", .value = -2.5, .separator = u'.', .expected = u"-2.5"},
        {.pattern = u"#.##", .value = -0.001, .separator = u'.', .expected = u""},
        {.pattern = u"0.00", .value = 3, .separator = u'.', .expected = u"3.00"},
        {.pattern = u"0.0#", .value = 0.5, .separator = u',', .expected = u"0,5"},
        {.pattern = u"#", .value = 12.6, .separator = u'.', .expected = u"13"},
        {.pattern = u"000", .value = 7, .separator = u'.', .expected = u"007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::ToUtf8(c.pattern) + " " + std::to_string(c.value));
        TFormatSettings fs;
        fs.DecimalSeparator = c.separator;
        EXPECT_EQ(FormatFloat(c.pattern, c.value, fs), c.expected);
    }
    EXPECT_THROW(FormatFloat(u"#,##0", 1), Exception);
    EXPECT_THROW(FormatFloat(u"#.##", NAN), Exception);
}

TEST(FormatSettings, DecimalSeparatorFromLocaleOrHook) {
    EXPECT_EQ(FormatSettings().DecimalSeparator, u'.');  // the C locale
    {
        testkit::Hook separator(rtl::SetDecimalSeparatorForTesting, u',');
        EXPECT_EQ(FormatSettings().DecimalSeparator, u',');
        EXPECT_EQ(FormatFloat(u"#.##", 2.68), u"2,68");
    }
    EXPECT_EQ(FormatSettings().DecimalSeparator, u'.');
    EXPECT_EQ(FormatFloat(u"#.##", 2.68), u"2.68");
}

TEST(FormatSettings, DecimalSeparatorOfARealLocale) {
    const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"};
    const char* found = nullptr;
    for (const char* n : names)
        if (std::setlocale(LC_NUMERIC, n)) {
            found = n;
            break;
        }
    if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed (e.g. de_DE.UTF-8)";
    EXPECT_EQ(FormatSettings().DecimalSeparator, u',');
    EXPECT_EQ(FormatFloat(u"#.##", 2.68), u"2,68");  // digits themselves do not follow the locale
    std::setlocale(LC_NUMERIC, "C");
}

// With no window toolkit to keep answering, a blocking call runs right where it is made, and
// what it throws comes out of it.
TEST(BlockingCall, WithoutAPumpTheCallRunsOnTheCallingThread) {
    std::thread::id ran_on;
    rtl::RunBlockingCall([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(rtl::InBlockingCall());
    EXPECT_THROW(rtl::RunBlockingCall([] { throw std::runtime_error("in the call"); }), std::runtime_error);
}

// Abandoned (a close asked while the program waits), a blocking call is not made at all, and
// every waker registered, then or later, is called once, until calls are resumed.
TEST(BlockingCall, AbandonedCallsAreNotMadeAndWakersAreCalledOnce) {
    int woken = 0;
    {
        const rtl::TAbandonWaker waker([&] { ++woken; });
        EXPECT_EQ(woken, 0);
        rtl::AbandonBlockingCalls();
        rtl::AbandonBlockingCalls();
        EXPECT_EQ(woken, 1);
        EXPECT_TRUE(rtl::BlockingCallsAbandoned());
        bool ran = false;
        EXPECT_FALSE(rtl::RunBlockingCall([&] { ran = true; }));
        EXPECT_FALSE(ran);
        const rtl::TAbandonWaker late([&] { ++woken; });
        EXPECT_EQ(woken, 2);
        rtl::ResumeBlockingCalls();
    }
    rtl::AbandonBlockingCalls();  // no waker left to call
    rtl::ResumeBlockingCalls();
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(rtl::BlockingCallsAbandoned());
    bool ran = false;
    EXPECT_TRUE(rtl::RunBlockingCall([&] { ran = true; }));
    EXPECT_TRUE(ran);
}
