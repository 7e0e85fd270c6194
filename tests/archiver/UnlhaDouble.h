// A stand-in for the archiver library, built as small shared objects of the tests' own: it
// exports the library's four names (one variant each lacks one of them), records every call and
// answers as a test scripts it. The test reaches the state through the extra export
// UnlhaDoubleState, looked up on the same module.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unlha_double {

enum class Action {
    Return,     // come back with the scripted status
    Throw,      // raise a C++ exception after writing the output
    NullDeref,  // write through a null pointer after writing the output
};

// What one Unlha call writes and does.
struct Reply {
    std::string output;  // bytes written from the start of the buffer, then a NUL
    bool fill = false;   // instead repeat `output` over the whole buffer, leaving no NUL
    Action action = Action::Return;
    int status = 0;
};

struct Call {
    std::string function;  // "Unlha", "UnlhaSetOwnerWindow", "UnlhaClearOwnerWindow", "UnlhaGetVersion"
    std::uintptr_t owner = 0;
    std::string command;  // Unlha: the command line's bytes up to its NUL
    std::uint32_t output_size = 0;
    bool output_zeroed = false;          // every byte of the buffer was 0 on arrival
    std::optional<std::string> watched;  // the watched file's bytes at call time; nullopt: absent
};

struct State {
    std::vector<Call> calls;
    std::deque<Reply> replies;  // one is taken per Unlha call; none left: empty output, status 0
    int version = 268;
    Action version_action = Action::Return;
    Action set_owner_action = Action::Return;  // what UnlhaSetOwnerWindow does after recording
    std::string watched_file;                  // a path whose content every call records; empty: none
    // Run inside each Unlha call with its command line, after recording it (a test's own
    // extraction, or a look at the destination at call time); empty: nothing.
    std::function<void(const std::string& command)> during_unlha;

    void Reset() { *this = State(); }
    std::vector<Call> CallsOf(const std::string& function) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.function == function) out.push_back(c);
        return out;
    }
};

using StateFn = State* (*)();
constexpr const char* kStateExport = "UnlhaDoubleState";

}  // namespace unlha_double
