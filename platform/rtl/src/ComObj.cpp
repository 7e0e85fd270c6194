/*
 * Counts CoInitialize calls per thread, so only the outermost one gets S_OK.
 */
#include "rtl/ComObj.h"

namespace {
thread_local int t_count = 0;
}

HRESULT CoInitialize(void*) { return t_count++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (t_count > 0) --t_count;
}

int CoInitializeCount() { return t_count; }
