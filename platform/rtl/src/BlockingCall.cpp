/*
 * Lets the thread that registered a pump keep pumping while a call runs on a worker thread.
 * SetBlockingCallPump ties the pump to the thread calling it; from other threads, without a pump,
 * or nested inside such a call, RunBlockingCall simply runs the call directly. An exception is
 * carried back and rethrown to the caller.
 */
#include "rtl/BlockingCall.h"

#include <exception>
#include <mutex>
#include <thread>

namespace rtl {

namespace {

std::mutex g_mutex;
TBlockingCallPump* g_pump = nullptr;  // guarded by g_mutex, with its thread
std::thread::id g_pump_thread;
thread_local bool t_in_call = false;

}  // namespace

void SetBlockingCallPump(TBlockingCallPump* pump) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_pump = pump;
    g_pump_thread = std::this_thread::get_id();
}

bool InBlockingCall() { return t_in_call; }

void RunBlockingCall(const std::function<void()>& call) {
    TBlockingCallPump* pump = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_pump && g_pump_thread == std::this_thread::get_id()) pump = g_pump;
    }
    if (!pump || t_in_call) {
        call();
        return;
    }
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            call();
        } catch (...) { error = std::current_exception(); }
        // The flag is set before Wake, so a pump woken by it already finds the call finished.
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
    worker.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace rtl
