/*
 * Lets Qt's event loop run from inside code that has not returned, either for a set time or in
 * throttled bursts.
 */
#include "update/event_wait.h"

#include <QCoreApplication>

namespace nr::update {

void WaitForEvents(int ms, const std::function<bool()>& stop) {
    QElapsedTimer clock;
    clock.start();
    // The wake-up timer ends the wait for events when the time is up.
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.setTimerType(Qt::PreciseTimer);
    while (clock.elapsed() <= ms && !stop()) {
        // One millisecond past the remainder, because the loop still runs at elapsed == ms.
        wakeUp.start(static_cast<int>(ms + 1 - clock.elapsed()));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void EventThrottle::Run() {
    if (since_.elapsed() >= kEventInterval.count()) {
        QCoreApplication::processEvents(flags_);
        // Restarted after the events, so their own running time does not count.
        since_.start();
    }
}

void StartIfStopped(QTimer& timer) {
    if (!timer.isActive()) {
        timer.start();
    }
}

} // namespace nr::update
