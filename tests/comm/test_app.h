#pragma once

#include "comm/comm_watch.h"

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace nr::comm::test {

// Processes events until done() holds; false if timeout passes first.
bool RunEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Processes events for the whole duration.
void RunEventsFor(std::chrono::milliseconds duration);

// Holds back the notifications that watch threads post to a component, so that a test decides
// when they arrive: the watch thread that posted one goes on waiting for it to be handled, a
// hand-off pending for as long as the test wants. Release posts them again, and from then on
// notifications pass.
class HeldNotifications : public QObject {
public:
    explicit HeldNotifications(QObject* component);

    int Held() const { return static_cast<int>(held_.size()); }
    void Release();
    // How many notifications have reached the component since Release.
    int Delivered() const { return delivered_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* component_;
    bool holding_ = true;
    std::vector<std::pair<std::shared_ptr<WatchState>, std::uint32_t>> held_;
    int delivered_ = 0;
};

} // namespace nr::comm::test
