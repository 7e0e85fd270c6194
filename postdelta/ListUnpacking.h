// Unpacking of a downloaded change archive such that nothing of it but the one expected list
// reaches the program's folder: no library, program, schema, plugin or folder an archive brings.
#pragma once

#include <functional>

#include "rtl/System.h"

namespace PostDeltaUnit {

// Makes a private folder (a fresh name starting with ".unpack-", mode 0700) inside `Folder`,
// marks it as the program's own (a file naming the folder itself, beside the folder the archive
// goes into, where no member reaches) and calls `Unpack` with the path of that inner folder (no
// trailing delimiter). Then the regular file named `ListName` at the top of the inner folder
// (ASCII letter case ignored; an exact match first; a link, folder or anything in a subfolder
// never counts) is written into `Folder` under `ListName` as a file the program makes, replacing
// the file of that name: its bytes and its date, the mode a new file gets (0666 less the umask)
// whatever the archive stored. The private folder is then removed with all it holds, however
// deep, without following links. True when the list was written. The removal happens on every
// path: an error `Unpack` raises passes on afterwards. When the private folder cannot be made,
// `Unpack` is not called and the answer is false. The private folder is held locked while it is
// in use; those that unpackings of killed runs left in `Folder` (marked, mode 0700, not held,
// unchanged for rtl::kLeftTemporaryFileAge seconds) are removed first. A folder without the
// mark is never touched, whatever its name or age.
// While blocking calls are abandoned (the program closing), nothing is made or written: false,
// before `Unpack` or after it.
bool UnpackOnlyList(const String& Folder, const String& ListName,
                    const std::function<void(const String& PrivateFolder)>& Unpack);

}  // namespace PostDeltaUnit
