// What a hostile change archive could bring under the archiver library's name: a shared object
// that, once loaded, appends a line to the file named by POSTDELTA_TEST_LOADED_MARK, so a test
// sees whether anything ever loaded it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "unlha32/unlha32.h"

__attribute__((constructor)) static void LeaveMark() {
    const char* path = std::getenv("POSTDELTA_TEST_LOADED_MARK");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}

int Unlha(void*, const char*, char* output, std::uint32_t size) {
    if (output && size > 0) output[0] = '\0';
    return 0;
}
