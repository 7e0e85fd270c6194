// The Internet cache. This platform keeps none: every download goes to the server.
#pragma once

#include "rtl/System.h"

// Removes the cached copy of the address, if there is one. There never is on this platform, so
// this finds nothing and returns false; a following download always fetches anew.
bool DeleteUrlCacheEntryW(const char16_t* lpszUrlName);
