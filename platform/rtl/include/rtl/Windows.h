// Window handles and the windowed-control interface that non-visual code may ask for a handle.
#pragma once

#include <cstdint>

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
