// The shared temporary folder, with the platform's strings for the paths inside it.
#pragma once

#include "rtl/System.h"
#include "test_files.h"

struct TempDir : testkit::TempDir {
    TempDir() : testkit::TempDir("rtl_test") {}
    // The path of `name` inside the folder.
    String operator/(const char* name) const { return rtl::FromUtf8((path / name).string()); }
};
