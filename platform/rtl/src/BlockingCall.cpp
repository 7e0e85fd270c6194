/*
 * Runs a blocking call on a worker thread while the thread that registered the pump keeps pumping;
 * on other threads the call runs in place. RunBlockingCall picks the route, waits for the worker
 * and passes its exception on to the caller. A process-wide abandon flag makes it refuse new
 * calls, and raising the flag runs the registered wakers.
 */
#include "rtl/BlockingCall.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace rtl {

namespace {

std::mutex g_mutex;
TBlockingCallPump* g_pump = nullptr;  // guarded by g_mutex, with its thread
std::thread::id g_pump_thread;
thread_local bool t_in_call = false;

std::atomic<bool> g_abandoned{false};
std::mutex g_wakers_mutex;
std::vector<TAbandonWaker*> g_wakers;  // guarded by g_wakers_mutex

}  // namespace

void SetBlockingCallPump(TBlockingCallPump* pump) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pump = pump;
    g_pump_thread = std::this_thread::get_id();
}

bool InBlockingCall() { return t_in_call; }

bool RunBlockingCall(const std::function<void()>& call) {
    if (BlockingCallsAbandoned()) return false;
    TBlockingCallPump* pump = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_pump && g_pump_thread == std::this_thread::get_id()) pump = g_pump;
    }
    // A call made from inside PumpUntil finds t_in_call set and runs in place, so workers do not
    // nest.
    if (!pump || t_in_call) {
        call();
        return true;
    }
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            call();
        } catch (...) { error = std::current_exception(); }
        finished.store(true, std::memory_order_release);
        pump->Wake();
    });
    t_in_call = true;
    struct Done {
        std::thread& worker;
        ~Done() {
            // The call's frame holds what the caller lent it: it must have ended before we go.
            if (worker.joinable()) worker.join();
            t_in_call = false;
        }
    } done{worker};
    pump->PumpUntil(finished);
    // Once joined, the worker can no longer touch `error`, so it is read without a lock.
    worker.join();
    if (error) std::rethrow_exception(error);
    return true;
}

void AbandonBlockingCalls() {
    std::lock_guard<std::mutex> lock(g_wakers_mutex);
    if (g_abandoned.exchange(true)) return;
    // wake_ runs with g_wakers_mutex held, so it must not create or destroy a TAbandonWaker.
    for (TAbandonWaker* waker : g_wakers) waker->wake_();
}

void ResumeBlockingCalls() { g_abandoned.store(false); }

bool BlockingCallsAbandoned() { return g_abandoned.load(); }

TAbandonWaker::TAbandonWaker(std::function<void()> wake) : wake_(std::move(wake)) {
    std::lock_guard<std::mutex> lock(g_wakers_mutex);
    g_wakers.push_back(this);
    // A waker registered after the flag went up missed the loop in AbandonBlockingCalls, so it is
    // woken here.
    if (g_abandoned.load()) wake_();
}

TAbandonWaker::~TAbandonWaker() {
    std::lock_guard<std::mutex> lock(g_wakers_mutex);
    g_wakers.erase(std::remove(g_wakers.begin(), g_wakers.end(), this), g_wakers.end());
}

}  // namespace rtl
