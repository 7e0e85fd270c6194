#include "rtl/Windows.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

namespace {

// ---- Module table ----

struct Module {
    void* dl = nullptr;
    int uses = 0;  // one for every dlopen that the entry stands for
};

std::mutex g_modules_mutex;
std::map<HMODULE, Module> g_modules;
HMODULE g_next_handle = 0x100;
thread_local String t_load_error;
std::function<HMODULE(const String&)> g_load_hook;

// The next free handle number; numbers below 32 are never handed out.
HMODULE NewHandle() {
    for (;;) {
        HMODULE h = g_next_handle++;
        if (g_next_handle < 0x100) g_next_handle = 0x100;
        if (h >= 32 && !g_modules.count(h)) return h;
    }
}

bool IsRegularFile(const String& path) {
    struct stat st;
    return stat(rtl::NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What to hand to dlopen for `name`: a file of that name in the program's folder (the exact
// name first, then one that differs only in ASCII letter case), else the name itself so that
// the loader searches for it.
std::string LoaderName(const String& name) {
    if (name.find(u'/') == String::npos) {
        String dir = ExtractFilePath(rtl::ProgramFilePath());
        if (!dir.empty()) {
            String exact = dir + name;
            if (IsRegularFile(exact)) return rtl::NativePath(exact);
            String other = rtl::ResolveNameCase(exact);
            if (other != exact && IsRegularFile(other)) return rtl::NativePath(other);
        }
    }
    return rtl::NativePath(name);
}

// ---- Guarded calls ----

struct Guard {
    sigjmp_buf env;
    volatile sig_atomic_t signal = 0;
};

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

thread_local Guard* t_guard = nullptr;

// The handlers are process-wide: the first guarded call installs them, the last one to end
// puts back what was there before.
std::mutex g_handlers_mutex;
int g_handlers_depth = 0;
struct sigaction g_previous[kSignalCount];

std::size_t SignalIndex(int sig) {
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if (kFaultSignals[i] == sig) return i;
    return 0;
}

void OnFault(int sig, siginfo_t*, void*) {
    if (Guard* g = t_guard) {
        g->signal = sig;
        siglongjmp(g->env, 1);
    }
    // A fault on a thread that is not inside a guarded call: it is not ours to catch. Hand it
    // to the handler that was there before; a real fault repeats when we return and then
    // meets that handler.
    sigaction(sig, &g_previous[SignalIndex(sig)], nullptr);
    raise(sig);
}

void InstallHandlers() {
    std::lock_guard<std::mutex> lock(g_handlers_mutex);
    if (g_handlers_depth++ > 0) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &sa, &g_previous[i]);
}

void RestoreHandlers() {
    std::lock_guard<std::mutex> lock(g_handlers_mutex);
    if (--g_handlers_depth > 0) return;
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &g_previous[i], nullptr);
}

// A stack of the thread's own for the handler, so that a call that overflows its stack is
// caught too. Kept for the thread's life; the thread's previous alternate stack is put back
// after each call.
constexpr std::size_t kAltStackSize = 64 * 1024;
thread_local std::unique_ptr<char[]> t_alt_stack;

const char* FaultName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (invalid memory access)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic fault)";
        case SIGILL: return "SIGILL (illegal instruction)";
    }
    return "fault";
}

}  // namespace

HMODULE LoadLibraryW(const String& name) {
    if (g_load_hook) return g_load_hook(name);
    if (name.empty()) {
        t_load_error = u"empty module name";
        return 0;  // dlopen(nullptr) would be the program itself
    }
    std::string path = LoaderName(name);
    dlerror();
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* e = dlerror();
        t_load_error = rtl::DecodeLocaleText(e ? e : "dlopen failed");
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_modules_mutex);
    for (auto& [handle, m] : g_modules) {
        if (m.dl == dl) {
            ++m.uses;
            return handle;
        }
    }
    HMODULE h = NewHandle();
    g_modules[h] = Module{dl, 1};
    return h;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_modules_mutex);
    auto it = g_modules.find(module);
    if (it == g_modules.end()) return nullptr;
    void* dl = it->second.dl;
    void* sym = dlsym(dl, name);
    if (!sym) return nullptr;
    // dlsym also searches the libraries the module depends on; only the module's own exports
    // count, so that a module lacking an export does not lend one from, say, the C library.
    link_map* own = nullptr;
    link_map* defining = nullptr;
    Dl_info info{};
    if (dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(sym, &info, reinterpret_cast<void**>(&defining), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return defining == own ? sym : nullptr;
}

bool FreeLibrary(HMODULE module) {
    void* dl = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_modules_mutex);
        auto it = g_modules.find(module);
        if (it == g_modules.end()) return false;
        dl = it->second.dl;
        if (--it->second.uses == 0) g_modules.erase(it);
    }
    // Outside the lock: the module's destructors may load or free modules themselves.
    return dlclose(dl) == 0;
}

namespace rtl {

String LastLoadLibraryError() { return t_load_error; }

void SetLoadLibraryForTesting(std::function<HMODULE(const String&)> hook) { g_load_hook = std::move(hook); }

TGuardResult GuardedCallRaw(void (*fn)(void*), void* context) {
    TGuardResult result;
    Guard guard;
    Guard* const outer = t_guard;

    if (!t_alt_stack) t_alt_stack.reset(new char[kAltStackSize]);
    stack_t alt{};
    alt.ss_sp = t_alt_stack.get();
    alt.ss_size = kAltStackSize;
    stack_t previous_alt{};
    // Only when the thread is not running on an alternate stack already (a call from a handler).
    // Volatile: it is read again after a fault has jumped back.
    volatile bool alt_set = false;
    if (sigaltstack(nullptr, &previous_alt) == 0 && !(previous_alt.ss_flags & SS_ONSTACK))
        alt_set = sigaltstack(&alt, nullptr) == 0;

    InstallHandlers();
    if (sigsetjmp(guard.env, 1) == 0) {
        t_guard = &guard;
        try {
            fn(context);
        } catch (const Exception& e) {
            result.Outcome = TGuardOutcome::Exception;
            result.Message = e.Message();
        } catch (const std::exception& e) {
            result.Outcome = TGuardOutcome::Exception;
            result.Message = DecodeLocaleText(e.what());
        } catch (...) {
            result.Outcome = TGuardOutcome::Exception;
            result.Message = u"unknown exception";
        }
    } else {
        result.Outcome = TGuardOutcome::Fault;
        result.Signal = guard.signal;
        result.Message = FromUtf8(FaultName(guard.signal));
    }
    t_guard = outer;
    RestoreHandlers();
    if (alt_set) sigaltstack(&previous_alt, nullptr);
    return result;
}

}  // namespace rtl
