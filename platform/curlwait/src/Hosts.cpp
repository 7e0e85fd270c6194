/*
 * Compares the end of a host name with one fixed label, byte by byte and folding only ASCII
 * letters, so the locale plays no part.
 */
#include "curlwait/Hosts.h"

namespace curlwait {

bool IsReservedInvalidName(std::string_view host) {
    // Only one dot goes: "invalid.." still ends in a dot and fails.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    constexpr std::string_view kDomain = "invalid";
    if (host.size() < kDomain.size()) return false;
    const std::string_view tail = host.substr(host.size() - kDomain.size());
    for (std::size_t i = 0; i < kDomain.size(); ++i) {
        const char c = tail[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kDomain[i]) return false;
    }
    // The match must be a whole label: "a.invalid" passes, "notinvalid" does not. Testing the size
    // first keeps the index from wrapping below zero.
    return host.size() == kDomain.size() || host[host.size() - kDomain.size() - 1] == '.';
}

}  // namespace curlwait
