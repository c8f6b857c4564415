#include "support/temp_dir.h"
#include "ui/application.h"

#include <gtest/gtest.h>

// The window's tests run the real application object, so that the standard error report is in
// place, on Qt's platform without a display. The window's records of checks and updates go to a
// state folder of the run's own, not the user's.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", nr::testing::kHeadlessPlatform);
    const nr::testing::TempDir stateHome;
    qputenv(nr::testing::kRecordHomeVariable, stateHome.path().string().c_str());
    nr::ui::Application::PrepareEnvironment();
    nr::ui::Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
