#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace nr::update {

// The wait of UpdateView::Delay for the window and the command alike: runs the event loop
// (timers, port notifications, input) for more than ms milliseconds, or until stop() holds; stop
// is asked before the first wait and after each batch of events. The thread sleeps while no
// event comes: a single-shot timer wakes it when the time is up.
//
// It lives beside UpdateView, in the session's library: the layer that both programs link and
// that has QtCore's event loop. comm/ has QtCore too, but only for the port's hand-off; it knows
// nothing of the session's waits.
void WaitForEvents(
    int ms, const std::function<bool()>& stop = [] { return false; });

// A view's wait as its owner chooses it: WaitForEvents, or a test's that does not wait.
using EventWait = std::function<void(int ms, const std::function<bool()>& stop)>;

// How often a handler that works for long (the upload) lets the event loop run: often enough to
// paint and run the timers, rarely enough to cost the work nothing.
inline constexpr std::chrono::milliseconds kEventInterval{50};

// The event loop run from inside a long handler, at most every kEventInterval.
class EventThrottle {
public:
    // flags choose what runs meanwhile: the window takes no input during the upload.
    explicit EventThrottle(QEventLoop::ProcessEventsFlags flags) : flags_(flags) { Restart(); }
    // The interval counts from now.
    void Restart() { since_.start(); }
    // Runs the events due, if the interval has passed since the last run.
    void Run();

private:
    QEventLoop::ProcessEventsFlags flags_;
    QElapsedTimer since_;
};

// Starts a stopped timer for a full interval from now; one that runs keeps its current interval
// (QTimer::start would restart it), as the window's timers always have.
void StartIfStopped(QTimer& timer);

} // namespace nr::update
