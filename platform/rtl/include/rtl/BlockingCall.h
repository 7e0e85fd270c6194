// Calls that hold the window's thread for a while (a download, an unpacking), run so that the
// window toolkit can keep its windows answering meanwhile. The handler that makes such a call
// still waits for it; only the toolkit's own upkeep goes on. No Qt: the toolkit installs the pump.
#pragma once

#include <atomic>
#include <functional>

namespace rtl {

// What the window toolkit does while a blocking call runs: repaint, answer the window manager
// and the accessibility interface, and keep the user's input waiting until the handler returns.
// A close asked meanwhile abandons the call (AbandonBlockingCalls).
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
// While blocking calls are abandoned, `call` is not run at all and the answer is false; else it
// is true (the call may still have been abandoned while it ran: BlockingCallsAbandoned tells).
bool RunBlockingCall(const std::function<void()>& call);

// True while the calling thread pumps for a blocking call.
bool InBlockingCall();

// Abandoning. The pump abandons the call in progress when the program is asked to close during
// the wait: from then until ResumeBlockingCalls, BlockingCallsAbandoned holds on every thread,
// every waker registered is called once, and every blocking call started fails at once without
// running. A call that can be interrupted polls BlockingCallsAbandoned at each step and gives up
// as on a failure of its own; one that waits for something registers a waker that ends its wait
// (the waker runs on the abandoning thread and must only signal). A call that cannot be
// interrupted runs to its end, and its caller, seeing BlockingCallsAbandoned, keeps nothing of
// what it made. Callers that go on after a failed call check it too, and start nothing further.
void AbandonBlockingCalls();
void ResumeBlockingCalls();
bool BlockingCallsAbandoned();

// Registers `wake` for its lifetime; called at once when blocking calls are abandoned already.
class TAbandonWaker {
public:
    explicit TAbandonWaker(std::function<void()> wake);
    ~TAbandonWaker();
    TAbandonWaker(const TAbandonWaker&) = delete;
    TAbandonWaker& operator=(const TAbandonWaker&) = delete;

private:
    friend void AbandonBlockingCalls();
    std::function<void()> wake_;
};

}  // namespace rtl
