// Unpacking of a downloaded change archive such that nothing of it but the one expected list
// reaches the program's folder: no library, program, schema, plugin or folder an archive brings.
#pragma once

#include <functional>

#include "rtl/System.h"

namespace PostDeltaUnit {

// Makes a private folder (a fresh name starting with ".unpack-", mode 0700) inside `Folder` and
// calls `Unpack` with its path (no trailing delimiter). Then the regular file named `ListName`
// at the top of the private folder (ASCII letter case ignored; an exact match first; a link,
// folder or anything in a subfolder never counts) is renamed into `Folder` under `ListName`,
// replacing the file of that name, and the private folder is removed with all it holds,
// without following links. True when the list was moved in. The removal happens on every path:
// an error `Unpack` raises passes on afterwards. When the private folder cannot be made,
// `Unpack` is not called and the answer is false. The private folder is held locked while it
// is in use; those that unpackings of killed runs left in `Folder` (not held, unchanged for
// rtl::kLeftTemporaryFileAge seconds) are removed first.
bool UnpackOnlyList(const String& Folder, const String& ListName,
                    const std::function<void(const String& PrivateFolder)>& Unpack);

}  // namespace PostDeltaUnit
