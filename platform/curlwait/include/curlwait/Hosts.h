// Host names that both download layers answer themselves, before libcurl is asked.
#pragma once

#include <string_view>

namespace curlwait {

// True for a host under the reserved "invalid" domain (RFC 6761), letter case and a trailing dot
// ignored: such a name never resolves, so it is answered without asking the resolver (and so
// without touching the network).
bool IsReservedInvalidName(std::string_view host);

}  // namespace curlwait
