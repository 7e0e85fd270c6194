// Window handles, the windowed-control interface that non-visual code may ask for a handle,
// module loading by name, and guarded calls into outside libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "rtl/System.h"

// An opaque, pointer-sized window handle; 0 is no window.
using HWND = std::uintptr_t;

// Implemented by every windowed control of the window toolkit. Asking for the handle creates
// the native window if it does not exist yet.
class IWindowed {
public:
    virtual HWND GetHandle() = 0;

protected:
    ~IWindowed() = default;
};

// ---- Module loading ----

// A loaded module as a 32-bit number: 0 is no module, a loaded one is always 32 or more. The
// layer keeps a process-wide table of these numbers and the loader handles behind them.
using HMODULE = std::uint32_t;
// An exported function or variable; cast it to its real type before use.
using FARPROC = void*;

// Loads a shared object by name. A bare name (no "/") is looked for in the program's folder
// first, exactly as given, then under a name that differs only in ASCII letter case; failing
// that the dynamic loader searches for it by name. A name with a "/" is loaded from that path.
// Loading a module that is loaded already gives the same handle and counts one more user.
// Returns 0 when nothing could be loaded.
HMODULE LoadLibraryW(const String& name);
// The address of an export that the loaded module defines itself (not one of the libraries it
// depends on); nullptr for an unknown handle or name.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Gives up one use of a module; the module is unloaded with its last use. False for a handle
// that is not loaded.
bool FreeLibrary(HMODULE module);

namespace rtl {

// The dynamic loader's message for the last LoadLibraryW of this thread that failed.
String LastLoadLibraryError();

// Makes LoadLibraryW return what `hook` answers instead of loading anything (to try callers
// with handles a real load never gives, such as 1 to 31); an empty function ends it.
void SetLoadLibraryForTesting(std::function<HMODULE(const String&)> hook);

// ---- Guarded calls ----

enum class TGuardOutcome {
    Returned,   // the call came back
    Exception,  // a C++ exception left the call
    Fault,      // a processor fault (SIGSEGV, SIGBUS, SIGFPE or SIGILL) stopped it
};

struct TGuardResult {
    TGuardOutcome Outcome = TGuardOutcome::Returned;
    int Signal = 0;  // the fault's signal number, 0 unless Outcome is Fault
    String Message;  // the exception's text or the fault's name; empty when the call came back
    bool Ok() const { return Outcome == TGuardOutcome::Returned; }
};

// Runs fn(context) with handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL installed for the
// call's duration (the previous handlers are put back afterwards) and catches any C++
// exception. A fault jumps back out of the call: whatever the callee was doing is abandoned
// without unwinding, so use it only around calls into code that holds nothing of ours.
TGuardResult GuardedCallRaw(void (*fn)(void*), void* context);

// The same for any callable. The callable's own frames are abandoned on a fault, so it should
// only forward to the outside call and keep its state in objects that outlive it.
template <class F>
TGuardResult GuardedCall(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return GuardedCallRaw([](void* c) { (*static_cast<Fn*>(c))(); }, const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace rtl
