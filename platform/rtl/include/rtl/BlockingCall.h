// Calls that hold the window's thread for a while (a download, an unpacking), run so that the
// window toolkit can keep its windows answering meanwhile. The handler that makes such a call
// still waits for it; only the toolkit's own upkeep goes on. No Qt: the toolkit installs the pump.
#pragma once

#include <atomic>
#include <functional>

namespace rtl {

// What the window toolkit does while a blocking call runs: repaint, answer the window manager
// and the accessibility interface, and keep the user's input waiting until the handler returns.
class TBlockingCallPump {
public:
    // Runs on the thread that installed the pump until `finished` holds.
    virtual void PumpUntil(const std::atomic<bool>& finished) = 0;
    // Called from the call's own thread once `finished` holds, so that PumpUntil looks again.
    virtual void Wake() = 0;

protected:
    ~TBlockingCallPump() = default;
};

// Installs `pump` for the calling thread (the window's thread); nullptr takes it away again.
void SetBlockingCallPump(TBlockingCallPump* pump);

// Runs `call` to its end; what it throws is thrown here. On the thread that installed a pump the
// call runs on a thread of its own while the pump keeps the windows answering here; anywhere
// else, or inside another blocking call, it runs right here. The call must leave the window
// toolkit alone; it may use anything the caller holds, since the caller waits for it.
void RunBlockingCall(const std::function<void()>& call);

// True while the calling thread pumps for a blocking call.
bool InBlockingCall();

}  // namespace rtl
