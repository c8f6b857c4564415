#pragma once

// The watch thread of an open port and its hand-off of line events to the main thread.
//
// Each connection has one WatchState, shared by the component, the thread and the
// notifications in flight, so that whichever goes last frees it. The thread waits for line
// events, posts each as a NotificationEvent to the component and waits until the main thread
// has handled it (Handled) or the connection has been stopped (Stop). Once Stop has run, the
// thread posts nothing more and never waits for the main thread, so the component can wait
// for it to finish without a deadlock.

#include "platform/serial.h"

#include <QEvent>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace nr::comm {

class WatchState : public std::enable_shared_from_this<WatchState> {
public:
    // Watch thread.
    bool Running() const;
    // Posts a notification of word (or of the line's failure with errno value error) to
    // receiver and waits until it has been handled; false (nothing posted, or the wait given
    // up) once the connection has been stopped.
    bool HandOver(QObject* receiver, std::uint32_t word, int error = 0);
    // The loop has ended (or never started).
    void Finish();

    // Main thread.
    void Stop();
    void WaitFinished();
    // The notification posted last is over, whether it ran, did nothing, or threw.
    void Handled();

    // Main thread only: a notification of this connection is running right now, so its
    // thread is waiting for the main thread and must not be waited for.
    bool handling_ = false;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool pending_ = false;
    bool finished_ = false;
};

// The line-event word of one wait, or the failure of the line that ended the waits, on its way
// to the main thread.
class NotificationEvent : public QEvent {
public:
    static QEvent::Type Type();
    NotificationEvent(std::shared_ptr<WatchState> state, std::uint32_t word, int error = 0);

    const std::shared_ptr<WatchState> state_;
    const std::uint32_t word_;
    // Nonzero: the errno value of the wait that found the line gone (IsLineGone); word_ is 0.
    const int error_;
};

// Call before reading an event that a watch thread may have posted. Qt hands posted events
// between threads under a lock that ThreadSanitizer cannot see unless Qt itself is built with
// it; watch threads post under a lock of ours that this takes too, so that the order of making
// and reading an event is visible to such tools as well.
void AcquirePostedEvents();

// Starts the detached thread that waits for line events on port and hands them to receiver
// until a wait reports nothing (failed, mask changed, port closed) or the state is stopped. A
// wait that finds the line gone (IsLineGone) is handed over too, as the last notification.
void StartWatchThread(std::shared_ptr<WatchState> state,
                      std::shared_ptr<platform::SerialPlatform> platform, platform::PortHandle port,
                      QObject* receiver);

} // namespace nr::comm
