#include "ui/application.h"

#include <gtest/gtest.h>

// The window's tests run the real application object, so that the standard error report is in
// place, on Qt's offscreen platform.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    nr::ui::Application::PrepareEnvironment();
    nr::ui::Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
