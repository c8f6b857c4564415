#include "update/line_progress.h"

#include <algorithm>

namespace nr::update {

void LineProgress::Wrote(std::int64_t count, Clock::time_point now) {
    if (written_ == 0) {
        first_ = now;
    }
    written_ += count;
    writeEnds_.push_back(written_);
    lineFree_ = std::max(lineFree_, now) + characterTime_ * count;
}

std::int64_t LineProgress::OnLine(Clock::time_point now, std::int64_t queued) const {
    if (arrived_) {
        return written_;
    }
    // The characters that the line cannot have carried yet, the one under way included.
    const std::int64_t unsent =
        lineFree_ > now && characterTime_.count() > 0
            ? (lineFree_ - now + characterTime_ - std::chrono::nanoseconds(1)) / characterTime_
            : 0;
    return std::max<std::int64_t>(0, written_ - std::max(unsent, queued));
}

double LineProgress::BytesPerSecond(std::int64_t onLine, Clock::time_point now) const {
    // Once every byte is on the line, the time after the line carried the last one is not
    // the upload's.
    const Clock::time_point end = onLine == written_ ? std::min(now, lineFree_) : now;
    if (written_ == 0 || end <= first_) {
        return 0;
    }
    return static_cast<double>(onLine) / std::chrono::duration<double>(end - first_).count();
}

int LineProgress::WritesOnLine(std::int64_t onLine) const {
    return static_cast<int>(std::upper_bound(writeEnds_.begin(), writeEnds_.end(), onLine) -
                            writeEnds_.begin());
}

std::chrono::nanoseconds LineProgress::TimeLeft(std::int64_t onLine) const {
    return characterTime_ * std::max<std::int64_t>(0, total_ - onLine);
}

} // namespace nr::update
