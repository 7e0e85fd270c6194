// COM on this platform: a per-thread initialisation count with the same calls and results.
#pragma once

#include "rtl/System.h"

// S_OK for the first initialisation of the thread, S_FALSE when it was initialised already.
HRESULT CoInitialize(void* reserved);
// Undoes one successful CoInitialize of the thread.
void CoUninitialize();
// How many CoInitialize calls of this thread have not been undone (for tests).
int CoInitializeCount();
