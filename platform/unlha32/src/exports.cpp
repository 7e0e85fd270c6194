// The library's C interface.
#include <climits>
#include <cstdint>
#include <cwchar>
#include <cstring>
#include <string>

#include "charset.h"
#include "ops.h"

#define LZH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void* g_owner_window = nullptr;  // remembered only; the library shows no windows
constexpr int kVersion = 100;    // 1.00

// The longest prefix of `text` of at most `limit` bytes that does not cut a character in two,
// in the code set `cs` of the text.
std::size_t whole_characters(const std::string& text, std::size_t limit, const std::string& cs) {
    if (cs == "UTF-8") {
        std::size_t n = limit;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    }
    // Other code sets are walked from the start: a byte alone does not tell whether it ends a
    // character (the second byte of a code page 932 character may be an ASCII letter).
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < limit) {
        std::size_t len;
        if (cs == "CP932") {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            len = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        } else {
            len = std::mbrlen(text.data() + i, text.size() - i, &state);
            if (len == 0 || len > MB_LEN_MAX) {
                len = 1;
                state = std::mbstate_t{};
            }
        }
        if (i + len > limit) break;
        i += len;
    }
    return i;
}
}  // namespace

LZH_EXPORT int Unlha(void* owner_window, const char* command_line, char* output, std::uint32_t output_size) {
    (void)owner_window;
    lzh::Report report;
    int status;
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
    if (output && output_size > 0) {
        std::string text;
        try {
            text = lzh::utf8_to_ansi(report.text);
        } catch (...) {
            text.clear();
        }
        std::size_t n = text.size();
        if (n > output_size - 1) n = whole_characters(text, output_size - 1, lzh::ansi_codeset());
        std::memcpy(output, text.data(), n);
        output[n] = '\0';
    }
    return status;
}

LZH_EXPORT int UnlhaSetOwnerWindow(void* owner_window) {
    g_owner_window = owner_window;
    return 1;
}

LZH_EXPORT int UnlhaClearOwnerWindow(void) {
    g_owner_window = nullptr;
    return 1;
}

LZH_EXPORT int UnlhaGetVersion(void) { return kVersion; }
