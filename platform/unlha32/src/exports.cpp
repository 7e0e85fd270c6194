// The library's C interface.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "charset.h"
#include "ops.h"
#include "unlha32/unlha32.h"

// What a caller that loads the library binds must be what is defined here.
static_assert(std::is_same_v<decltype(&Unlha), UnlhaProc>);
static_assert(std::is_same_v<decltype(&UnlhaSetOwnerWindow), UnlhaSetOwnerWindowProc>);
static_assert(std::is_same_v<decltype(&UnlhaClearOwnerWindow), UnlhaClearOwnerWindowProc>);
static_assert(std::is_same_v<decltype(&UnlhaGetVersion), UnlhaGetVersionProc>);

namespace {
void* g_owner_window = nullptr;  // remembered only; the library shows no windows
constexpr int kVersion = 100;    // 1.00
}  // namespace

// Runs one command line and returns its status; the report text goes to the caller's buffer in the
// ANSI encoding, while the library works in UTF-8 inside.
int Unlha(void* owner_window, const char* command_line, char* output, std::uint32_t output_size) {
    (void)owner_window;
    lzh::Report report;
    int status;
    // No exception may cross the C interface, so whatever is thrown becomes kErrInternal.
    try {
        if (!command_line) {
            report.fail(lzh::kErrCommand, "Error: no command line");
            status = report.status;
        } else {
            status = lzh::run_command_line(lzh::ansi_to_utf8(command_line), report);
        }
    } catch (...) {
        report.fail(lzh::kErrInternal, "Error: unexpected failure");
        status = lzh::kErrInternal;
    }
    // A null or zero-sized buffer gets no text, which also keeps output_size - 1 from wrapping
    // around.
    if (output && output_size > 0) {
        std::string text;
        try {
            // If the conversion throws, the caller gets an empty string and still the command's
            // status.
            text = lzh::utf8_to_ansi(report.text);
        } catch (...) { text.clear(); }
        std::size_t n = text.size();
        // One byte is kept for the final NUL: with output_size 10 and 12 bytes of text, at most 9
        // are copied, fewer if the ninth would split a multibyte character.
        if (n > output_size - 1) n = lzh::whole_characters(text, output_size - 1, lzh::ansi_codeset());
        std::memcpy(output, text.data(), n);
        output[n] = '\0';
    }
    return status;
}

int UnlhaSetOwnerWindow(void* owner_window) {
    g_owner_window = owner_window;
    return 1;
}

int UnlhaClearOwnerWindow(void) {
    g_owner_window = nullptr;
    return 1;
}

int UnlhaGetVersion(void) { return kVersion; }
