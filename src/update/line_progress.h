#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace nr::update {

// How much of an upload has reached the line. The kernel takes a write long before its bytes go
// out: a serial driver holds them in its output queue and says how many, a pseudo-terminal
// passes them on at once into a buffer that says nothing. So a byte counts as on the line only
// once the output queue no longer holds it and the line, one character at a time at its rate,
// has had the time to carry it since it was written. Neither the count nor the rate can then
// run ahead of the line; a device that holds a line without a queue to show it (a
// pseudo-terminal) is the one case where they may.
class LineProgress {
public:
    using Clock = std::chrono::steady_clock;

    LineProgress(std::int64_t totalBytes, std::chrono::nanoseconds characterTime)
        : total_(totalBytes), characterTime_(characterTime) {}

    // count more bytes were written at now.
    void Wrote(std::int64_t count, Clock::time_point now);
    // The device has said that it has every byte written (it answered PROGRAM).
    void Arrived() { arrived_ = true; }
    // The bytes that have reached the line by now, while queued bytes are still in the output
    // queue.
    std::int64_t OnLine(Clock::time_point now, std::int64_t queued) const;
    // onLine bytes over the time since the first byte was written, up to now or, once all are
    // on the line, to when the line can have carried the last; 0 before.
    double BytesPerSecond(std::int64_t onLine, Clock::time_point now) const;
    // How long the line needs for the bytes not yet on it, at its rate.
    std::chrono::nanoseconds TimeLeft(std::int64_t onLine) const;
    // How many of the writes have all their bytes among the first onLine.
    int WritesOnLine(std::int64_t onLine) const;

    std::int64_t Written() const { return written_; }
    std::int64_t Total() const { return total_; }

private:
    std::int64_t total_;
    std::chrono::nanoseconds characterTime_;
    std::int64_t written_ = 0;
    Clock::time_point first_{};
    // When the line has carried every byte written so far, at the soonest.
    Clock::time_point lineFree_{};
    bool arrived_ = false;
    // Where each write ends among the bytes written.
    std::vector<std::int64_t> writeEnds_;
};

} // namespace nr::update
