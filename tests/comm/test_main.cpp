#include "test_app.h"

#include <gtest/gtest.h>

#include <exception>
#include <thread>

namespace nr::comm::test {
namespace {
std::vector<std::string> errors;
} // namespace

bool TestApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        errors.emplace_back(error.what());
        return false;
    }
}

std::vector<std::string> TestApplication::TakeErrors() {
    return std::exchange(errors, {});
}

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
    nr::comm::test::TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
