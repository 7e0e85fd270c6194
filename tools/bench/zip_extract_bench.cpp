// Extracts one member of a ZIP archive into a folder through the ZIP extraction, once, as
// PostDelta does for a change list: zip_extract_bench ARCHIVE MEMBER DEST_DIR.
#include <cstdio>

#include "zipextract/ZipExtract.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE MEMBER DEST_DIR\n", argv[0]);
        return 2;
    }
    const zipextract::TZipResult r =
        zipextract::ExtractMember(rtl::FromUtf8(argv[1]), rtl::FromUtf8(argv[2]), rtl::FromUtf8(argv[3]));
    if (!r) {
        std::fprintf(stderr, "%s\n", rtl::ToUtf8(r.Message).c_str());
        return 1;
    }
    return 0;
}
