#include "comm/comm_watch.h"

#include "comm/comm_errors.h"

#include <QCoreApplication>

#include <thread>

namespace nr::comm {
namespace {

std::mutex& PostLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

void AcquirePostedEvents() {
    const std::lock_guard lock(PostLock());
}

bool WatchState::Running() const {
    std::lock_guard lock(mutex_);
    return !stopped_;
}

bool WatchState::HandOver(QObject* receiver, std::uint32_t word, int error) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        return false;
    }
    // Posting under the lock: Stop takes it too, so nothing reaches a receiver that has
    // stopped this connection (and may be gone).
    pending_ = true;
    {
        const std::lock_guard post(PostLock());
        QCoreApplication::postEvent(receiver,
                                    new NotificationEvent(shared_from_this(), word, error));
    }
    changed_.wait(lock, [this] { return !pending_ || stopped_; });
    return !stopped_;
}

void WatchState::Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

void WatchState::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void WatchState::WaitFinished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
}

void WatchState::Handled() {
    std::lock_guard lock(mutex_);
    pending_ = false;
    changed_.notify_all();
}

QEvent::Type NotificationEvent::Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

NotificationEvent::NotificationEvent(std::shared_ptr<WatchState> state, std::uint32_t word,
                                     int error)
    : QEvent(Type()), state_(std::move(state)), word_(word), error_(error) {}

namespace {

void WatchLoop(const std::shared_ptr<WatchState>& state,
               const std::shared_ptr<platform::SerialPlatform>& platform, platform::PortHandle port,
               QObject* receiver) {
    while (state->Running()) {
        // An empty word (the mask changed, the port closed) or a failed wait ends the loop; a
        // line that has gone (unplugged, hung up) is told to the main thread first, at once,
        // whatever the port waits for: nothing will come from that line again.
        const platform::Result<std::uint32_t> word = platform->WaitEvent(port);
        if (!word.Ok() && IsLineGone(word.error)) {
            state->HandOver(receiver, 0, word.error);
            break;
        }
        if (!word.Ok() || word.value == 0 || !state->HandOver(receiver, word.value)) {
            break;
        }
    }
    state->Finish();
}

} // namespace

void StartWatchThread(std::shared_ptr<WatchState> state,
                      std::shared_ptr<platform::SerialPlatform> platform, platform::PortHandle port,
                      QObject* receiver) {
    std::thread(WatchLoop, std::move(state), std::move(platform), port, receiver).detach();
}

} // namespace nr::comm
