// The archiver library stand-in (see UnlhaDouble.h). Built once whole and once without each of
// Unlha, UnlhaSetOwnerWindow and UnlhaGetVersion, chosen by DOUBLE_WITHOUT_* definitions.
#include "UnlhaDouble.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "unlha32/unlha32.h"

// C linkage keeps the name unmangled and default visibility keeps it in the dynamic symbol table,
// so that dlsym finds it by the plain text in kStateExport.
#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace unlha_double {
namespace {

State g_state;
// The pointer itself is volatile, so the compiler has to load it and cannot treat the store in Act
// as a known null write and drop it; the fault really happens at run time.
int* volatile g_null = nullptr;

// An empty file gives an empty string, while nullopt stands for no path set or a file that cannot
// be opened, so a test can tell the two apart.
std::optional<std::string> ReadWatched() {
    if (g_state.watched_file.empty()) return std::nullopt;
    std::ifstream in(g_state.watched_file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference points into the calls vector. It holds only until the next Record, clear or Reset,
// so a caller fills in its fields straight away.
Call& Record(const char* function, void* owner) {
    Call c;
    c.function = function;
    c.owner = reinterpret_cast<std::uintptr_t>(owner);
    c.watched = ReadWatched();
    g_state.calls.push_back(std::move(c));
    return g_state.calls.back();
}

void Act(Action action) {
    switch (action) {
        case Action::Return: return;
        case Action::Throw: throw std::runtime_error("the stand-in library was told to throw");
        case Action::NullDeref: *g_null = 1; return;
    }
}

}  // namespace
}  // namespace unlha_double

using namespace unlha_double;

DOUBLE_EXPORT State* UnlhaDoubleState() { return &g_state; }

#ifndef DOUBLE_WITHOUT_UNLHA
int Unlha(void* owner_window, const char* command_line, char* output, std::uint32_t output_size) {
    Call& call = Record("Unlha", owner_window);
    call.command = command_line ? command_line : "";
    call.output_size = output_size;
    // This has to run before anything is written to the buffer below; a null buffer counts as not
    // zeroed.
    call.output_zeroed = output && std::all_of(output, output + output_size, [](char b) { return b == 0; });
    // The callback gets a copy of the command line, because it may clear or extend the calls and
    // so destroy the entry; `call` is not touched after this line.
    if (g_state.during_unlha) g_state.during_unlha(std::string(call.command));
    Action action;
    int status;
    {
        Reply reply;
        if (!g_state.replies.empty()) {
            reply = g_state.replies.front();
            g_state.replies.pop_front();
        }
        if (output && output_size > 0) {
            if (reply.fill && !reply.output.empty()) {
                // The text is repeated by index modulo its length: "ab" in a buffer of 5 gives
                // "ababa", with no NUL at the end.
                for (std::uint32_t i = 0; i < output_size; ++i) output[i] = reply.output[i % reply.output.size()];
            } else {
                // Longer text is cut to leave room for the NUL: 10 bytes for a buffer of 8 become
                // 7 bytes and the NUL.
                const std::size_t n = std::min<std::size_t>(reply.output.size(), output_size - 1);
                std::memcpy(output, reply.output.data(), n);
                output[n] = '\0';
            }
        }
        action = reply.action;
        status = reply.status;
    }
    // The reply is gone: a fault now, which the caller's guard jumps out of, leaves nothing of
    // this call's memory behind.
    Act(action);
    return status;
}
#endif

#ifndef DOUBLE_WITHOUT_SET_OWNER
int UnlhaSetOwnerWindow(void* owner_window) {
    Record("UnlhaSetOwnerWindow", owner_window);
    Act(g_state.set_owner_action);
    return 1;
}
#endif

int UnlhaClearOwnerWindow() {
    Record("UnlhaClearOwnerWindow", nullptr);
    return 1;
}

#ifndef DOUBLE_WITHOUT_VERSION
int UnlhaGetVersion() {
    Record("UnlhaGetVersion", nullptr);
    Act(g_state.version_action);
    return g_state.version;
}
#endif
