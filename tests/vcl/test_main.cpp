// The toolkit is started once for the whole test run, as a program starts it.
#include <gtest/gtest.h>

#include <QByteArray>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing and running the cases outside ctest needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::TToolkit toolkit(argc, argv);
    return RUN_ALL_TESTS();
}
