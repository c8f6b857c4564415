#pragma once

#include <chrono>
#include <cstdint>

namespace nr::update {

// How far an upload has come, as the session knows it after a line and while the last bytes
// go out (line_progress.h says when a byte counts as on the line).
struct UploadProgress {
    // The index of the line written last (-1 for none); lineCount once the end mark has been
    // written.
    int position = 0;
    int lines = 0;               // image lines that have reached the line
    int lineCount = 0;           // image lines in all
    std::int64_t bytesSent = 0;  // bytes that have reached the line
    std::int64_t totalBytes = 0; // every line with its CR, and the end mark
    // bytesSent over the time since the first byte was written: never above the line's rate.
    double bytesPerSecond = 0;
    // The line's time for the bytes not yet on it, those still queued included.
    std::chrono::nanoseconds timeLeft{};

    // The whole percentage of the bytes that have reached the line; 100 for an upload of none.
    int Percent() const {
        return totalBytes > 0 ? static_cast<int>(bytesSent * 100 / totalBytes) : 100;
    }
    double SecondsLeft() const { return std::chrono::duration<double>(timeLeft).count(); }

    bool operator==(const UploadProgress&) const = default;
};

} // namespace nr::update
