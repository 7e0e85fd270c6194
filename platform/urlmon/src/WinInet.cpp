/*
 * Answers each cache removal with false without reading the address, even null.
 */
#include "urlmon/WinInet.h"

bool DeleteUrlCacheEntryW(const char16_t*) { return false; }
