// A member as listed: what kind of file it is, and the path it is given on disk.
#include <cstring>
#include <vector>

#include "archive.h"
#include "charset.h"
#include "header_format.h"

namespace lzh {

using hdr::kLinkType;
using hdr::kTypeMask;

bool Entry::is_dir() const { return std::memcmp(method, "-lhd-", 5) == 0 && !is_symlink(); }

bool Entry::is_symlink() const { return (has_mode && (mode & kTypeMask) == kLinkType) || !link_target.empty(); }

std::string Entry::safe_path() const {
    std::vector<std::string> parts;
    std::string full = dir + name, cur;
    auto push = [&]() {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '/') push();
        else if (c == '\0') continue;
        else if (const std::size_t n = control_length(full, i)) {  // no control characters on disk
            cur.push_back('_');
            i += n - 1;
        } else cur.push_back(c);
    }
    push();
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back('/');
        out += parts[i];
    }
    if (is_dir() && !out.empty()) out.push_back('/');
    return out;
}

}  // namespace lzh
