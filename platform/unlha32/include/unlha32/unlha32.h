/* The archiver library's C interface: the four functions UNLHA32.DLL exports, and the types of
 * pointers to them for a caller that loads the library at run time.
 *
 * The library itself, a stand-in of the tests and the archiver component all take the
 * prototypes from here. A caller that binds the functions itself defines UNLHA32_NO_PROTOTYPES
 * before including this, so that only the pointer types are declared and its own bound
 * pointers may carry the functions' names. What each call does is in the library's README. */
#ifndef UNLHA32_H
#define UNLHA32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions as exported when the library (or a stand-in for it) is built with the
 * symbols hidden by default. */
#define UNLHA32_API __attribute__((visibility("default")))

typedef int (*UnlhaProc)(void* owner_window, const char* command_line, char* output, uint32_t output_size);
typedef int (*UnlhaSetOwnerWindowProc)(void* owner_window);
typedef int (*UnlhaClearOwnerWindowProc)(void);
typedef int (*UnlhaGetVersionProc)(void);

#ifndef UNLHA32_NO_PROTOTYPES
/* Runs one command line (in the process locale's ANSI code page) and writes its report into
 * output, NUL-terminated, within output_size bytes. Returns 0 or an error number. */
UNLHA32_API int Unlha(void* owner_window, const char* command_line, char* output, uint32_t output_size);
/* Remembers the owner window; the library shows no window. Returns 1. */
UNLHA32_API int UnlhaSetOwnerWindow(void* owner_window);
/* Forgets the owner window. Returns 1. */
UNLHA32_API int UnlhaClearOwnerWindow(void);
/* The version in hundredths: 100 = 1.00. */
UNLHA32_API int UnlhaGetVersion(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* UNLHA32_H */
