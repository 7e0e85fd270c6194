// The toolkit lives for the whole test run, as it does for the program.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Without a platform named (test discovery, a run by hand), no display is needed.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::TToolkit toolkit(argc, argv);
    return RUN_ALL_TESTS();
}
