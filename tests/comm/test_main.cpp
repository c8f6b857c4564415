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

HeldNotifications::HeldNotifications(QObject* component) : component_(component) {
    component->installEventFilter(this);
}

void HeldNotifications::Release() {
    holding_ = false;
    for (auto& [state, word] : held_) {
        QCoreApplication::postEvent(component_, new NotificationEvent(std::move(state), word));
    }
    held_.clear();
}

bool HeldNotifications::eventFilter(QObject*, QEvent* event) {
    AcquirePostedEvents();
    if (event->type() != NotificationEvent::Type()) {
        return false;
    }
    if (!holding_) {
        ++delivered_;
        return false;
    }
    const auto& notification = static_cast<const NotificationEvent&>(*event);
    held_.emplace_back(notification.state_, notification.word_);
    return true;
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
