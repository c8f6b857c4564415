#include "test_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace nr::comm::test {

bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RunEventsFor(std::chrono::milliseconds duration) {
    RunEventsUntil([] { return false; }, duration);
}

} // namespace nr::comm::test

int main(int argc, char** argv) {
    // A runtime may add a helper thread of its own when the first thread starts
    // (ThreadSanitizer does); start one now so that the thread counts the tests take see only
    // the watch threads.
    std::thread([] {}).join();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
