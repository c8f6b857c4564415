#pragma once

#include "base/unique_fd.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nr::drive {

// The CPU time that every thread of this process has used so far.
std::chrono::nanoseconds ProcessCpuTime();

// A moment of this process: the clock on the wall and the CPU time used.
struct Moment {
    std::chrono::steady_clock::time_point wall;
    std::chrono::nanoseconds cpu;

    static Moment Now() { return {std::chrono::steady_clock::now(), ProcessCpuTime()}; }
};

// Notes the moment at which each of some events first appears in a simulated device's
// transcript, so that what the window did between two of them can be measured while the window
// itself is busy (the upload runs inside one handler). A thread of its own sleeps until the
// file changes, so it costs nothing while the device is quiet.
class TranscriptWatch {
public:
    TranscriptWatch(const std::filesystem::path& transcript, std::vector<std::string> names);
    ~TranscriptWatch();
    TranscriptWatch(const TranscriptWatch&) = delete;
    TranscriptWatch& operator=(const TranscriptWatch&) = delete;

    std::optional<Moment> SeenAt(const std::string& name) const;

private:
    void Run();
    // Reads the lines added since the last look and notes the watched events among them.
    void TakeNewLines(const Moment& now);

    const std::filesystem::path transcript_;
    const std::vector<std::string> names_;
    base::UniqueFd changes_; // inotify: the transcript was written
    base::UniqueFd stop_;    // eventfd: the watch ends
    std::size_t offset_ = 0;
    std::string partial_;
    mutable std::mutex mutex_;
    std::map<std::string, Moment> seen_;
    std::thread thread_;
};

} // namespace nr::drive
