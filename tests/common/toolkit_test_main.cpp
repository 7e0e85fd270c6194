// The main of every test program that needs the window toolkit (CMake target toolkit_test_main):
// the toolkit is started once for the whole run, as a program starts it. Listing the tests
// needs no display and starts none; a run without a platform named (by hand) is offscreen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::TToolkit toolkit(argc, argv);
    return RUN_ALL_TESTS();
}
