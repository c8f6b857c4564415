#pragma once

#include "sim/device.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace nr::sim {

// The time that characters occupy one direction of the line. They cross back to back, one
// frame time each, from the moment the first one was waiting; time the line stood idle is not
// saved up for later.
class Pacer {
public:
    // How often a paced direction looks again: about a tick's worth of characters at a time.
    static constexpr std::chrono::milliseconds kTick{5};

    bool Running() const { return clock_.has_value(); }
    void Start(Clock::time_point now) { clock_ = now; }
    void Stop() { clock_.reset(); }

    // Characters that have had time to cross by now.
    std::size_t Allowance(Clock::time_point now, Clock::duration frame) const {
        return now > *clock_ ? static_cast<std::size_t>((now - *clock_) / frame) : 0;
    }
    void Consume(std::size_t count, Clock::duration frame) {
        *clock_ += frame * static_cast<Clock::rep>(count);
    }
    // When to look again: once a tick's worth of characters, and at least one, has crossed.
    Clock::time_point NextLook(Clock::duration frame) const {
        const Clock::rep characters = std::max<Clock::rep>(1, Clock::duration(kTick) / frame);
        return *clock_ + frame * characters;
    }

private:
    std::optional<Clock::time_point> clock_;
};

} // namespace nr::sim
