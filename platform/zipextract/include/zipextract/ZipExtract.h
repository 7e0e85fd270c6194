// Extraction of one named member from a ZIP archive, over libzip: the change lists that the
// postal service publishes as ZIP archives each hold one list, and only that list is taken out.
#pragma once

#include <cstdint>

#include "rtl/System.h"

namespace zipextract {

// Why an extraction did not put the member in place; None when it did.
enum class TZipCause {
    None,
    BadName,            // the name asked for is empty, "." or "..", or has a folder part
    CannotOpen,         // the archive file cannot be opened for reading
    NotAnArchive,       // no ZIP archive: another kind of file, or one cut short
    Damaged,            // a ZIP archive whose structure or member data is inconsistent
    NoSuchMember,       // no member of that name outside any folder
    AmbiguousMember,    // more than one member of that name (ASCII letter case ignored)
    NotARegularFile,    // the member of that name is a folder, a symbolic link or a device
    Encrypted,          // the member is encrypted
    UnsupportedMethod,  // the member is compressed neither with "stored" nor with "deflated"
    TooLarge,           // the member inflates to more than the output bound
    CrcMismatch,        // the data inflated does not match the member's CRC-32
    WriteFailed,        // the destination folder cannot be written, or the file not renamed
    Abandoned,          // a close asked while the extraction waited gave it up (rtl/BlockingCall.h)
};

struct TZipResult {
    TZipCause Cause = TZipCause::None;
    // What happened, naming the archive's member (or the archive) and the cause; empty on success.
    String Message;
    explicit operator bool() const { return Cause == TZipCause::None; }
};

// The most bytes one extraction writes, counted on the data actually inflated: 256 MiB.
constexpr std::uint64_t kOutputLimit = 256ull << 20;

// The most entries an archive's central directory may list (the change archives hold one): an
// archive whose end records claim more is refused as Damaged before its directory is read.
constexpr std::uint64_t kEntryLimit = 1000;

// The most bytes that central directory may take (a thousand entries of names, extra fields and
// comments of a kilobyte each): libzip holds the whole of it in memory as it opens an archive.
constexpr std::uint64_t kDirectoryLimit = 1ull << 20;

// Extracts the one member of the archive ArchivePath whose name is MemberName, ASCII letter
// case ignored, with no folder part, into the folder DestDir under the name MemberName. Every
// other member is left unread. The data goes through rtl::TReplacingFile (a hidden temporary
// file ".NAME.XXXXXX" in DestDir), which takes the place of DestDir/MemberName only when the
// whole member arrived within the output bound with its CRC-32 and size matching; on every
// failure the temporary file is removed and an earlier file of that name stays exactly as it
// was. The file gets the mode of a new file (0666 less the umask), whatever an earlier one had,
// and the member's date as its last change. Runs as a blocking call (rtl/BlockingCall.h): on the
// window's thread the windows keep answering meanwhile, and abandoned, the extraction stops
// between two pieces of its data (Abandoned) or is not made at all. Never raises an error.
TZipResult ExtractMember(const String& ArchivePath, const String& MemberName, const String& DestDir);

// Tests only: a smaller output bound; 0 goes back to kOutputLimit.
void SetOutputLimitForTesting(std::uint64_t bytes);

}  // namespace zipextract
