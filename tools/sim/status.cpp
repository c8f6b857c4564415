/*
 * Guards one Status with a mutex and a condition variable: writers change it through Update, and
 * waiters sleep until their condition or ended holds.
 */
#include "sim/status.h"

namespace nr::sim {

Status StatusBoard::Get() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

void StatusBoard::Update(const std::function<void(Status&)>& change) {
    {
        const std::lock_guard lock(mutex_);
        const Status before = status_;
        // Runs under the lock, so change must not call back into the board.
        change(status_);
        if (status_ == before) {
            return;
        }
    }
    changed_.notify_all();
}

bool StatusBoard::WaitUntil(const std::function<bool(const Status&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    const auto settled = [&] {
        return done(status_) || status_.ended;
    };
    // kForever is milliseconds::max(), which would overflow when wait_for adds it to the current
    // time.
    if (timeout == kForever) {
        changed_.wait(lock, settled);
    } else {
        changed_.wait_for(lock, timeout, settled);
    }
    return done(status_);
}

} // namespace nr::sim
