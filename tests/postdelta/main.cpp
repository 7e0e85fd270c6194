#include <gtest/gtest.h>

#include "vcl/Forms.h"

// The toolkit lives for the whole run, as it does for the program. Listing the tests needs no
// display and starts none.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    vcl::TToolkit toolkit(argc, argv);
    return RUN_ALL_TESTS();
}
