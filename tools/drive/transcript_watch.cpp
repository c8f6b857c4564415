/*
 * Notes on its own thread when chosen events first turn up in a growing file. The thread sleeps in
 * poll on an inotify descriptor and an eventfd, stamps the moment, then parses what was added
 * since the last read. Once it runs, offset_ and partial_ are used by that thread alone, while
 * seen_ is shared with SeenAt under mutex_. The destructor writes to the eventfd to wake the
 * thread, then joins it.
 */
#include "drive/transcript_watch.h"

#include "sim/transcript_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace nr::drive {

std::chrono::nanoseconds ProcessCpuTime() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

TranscriptWatch::TranscriptWatch(const std::filesystem::path& transcript,
                                 std::vector<std::string> names)
    : transcript_(transcript), names_(std::move(names)),
      changes_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The file must exist by now: a watch on a missing path fails, and this throws before a thread
    // is started.
    if (!changes_.Valid() || !stop_.Valid() ||
        ::inotify_add_watch(changes_.Get(), transcript.c_str(), IN_MODIFY) < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot watch the transcript " + transcript.string());
    }
    thread_ = std::thread([this] { Run(); });
}

TranscriptWatch::~TranscriptWatch() {
    ::eventfd_write(stop_.Get(), 1);
    thread_.join();
}

std::optional<Moment> TranscriptWatch::SeenAt(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto found = seen_.find(name);
    return found == seen_.end() ? std::nullopt : std::optional<Moment>(found->second);
}

void TranscriptWatch::Run() {
    // Lines written before the thread got here are read now and bear this moment; the watch is
    // already set, so later ones raise a notice.
    TakeNewLines(Moment::Now());
    for (;;) {
        std::array<pollfd, 2> fds = {{{changes_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        // Taken before reading, so that the moment is when the device wrote, not when the
        // lines have been parsed.
        const Moment now = Moment::Now();
        if (fds[1].revents != 0) {
            return;
        }
        std::array<char, 4096> notices;
        // Empties the queue so that the next poll can sleep; being non-blocking, the descriptor
        // ends the loop once nothing is left.
        while (::read(changes_.Get(), notices.data(), notices.size()) > 0) {
        }
        TakeNewLines(now);
    }
}

void TranscriptWatch::TakeNewLines(const Moment& now) {
    std::ifstream file(transcript_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string added((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    offset_ += added.size();
    partial_ += added;
    std::size_t begin = 0;
    for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
        const std::optional<sim::Event> event =
            sim::ParseEventLine(std::string_view(partial_).substr(begin, end - begin));
        if (!event) {
            continue; // a malformed line is skipped: the watch notes moments, it ends no driver
        }
        const auto name = event->find("event");
        if (name != event->end() &&
            std::find(names_.begin(), names_.end(), name->second) != names_.end()) {
            const std::lock_guard lock(mutex_);
            // Keeps the first moment when a name turns up again.
            seen_.try_emplace(name->second, now);
        }
    }
    // Drops whole lines only: after "a\nb" begin is 2, and "b" waits here for its newline.
    partial_.erase(0, begin);
}

} // namespace nr::drive
