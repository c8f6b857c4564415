#include "sim/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace nr::sim {

Transcript::Transcript(const std::filesystem::path& path) {
    if (path.empty()) {
        return;
    }
    // A link is not followed, so that the transcript cannot be pointed at another file; a FIFO
    // or a device is opened without waiting (and never as a controlling terminal) to be refused.
    file_.Reset(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW |
                           O_NONBLOCK | O_NOCTTY,
                       0644));
    if (!file_.Valid()) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "cannot write the transcript " + path.string() +
                                    (error == ELOOP ? " (it is a symbolic link)" : ""));
    }
    struct stat status {};
    if (::fstat(file_.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        file_.Reset();
        throw std::runtime_error("the transcript " + path.string() +
                                 " is not a regular file; give the path of a new or regular file");
    }
}

void Transcript::Record(const TranscriptEvent& event) {
    if (!file_.Valid()) {
        return;
    }
    // Time is taken under the lock so that the lines of several threads stay in time order.
    const std::lock_guard lock(mutex_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const std::string line = base::JsonLine()
                                 .AddFixed("t", elapsed.count(), 6)
                                 .AddBytes("event", event.Name())
                                 .Append(event.Fields())
                                 .Text();
    // A transcript that cannot be written (disk full) must not stop the device: it is lost.
    [[maybe_unused]] const ssize_t written = ::write(file_.Get(), line.data(), line.size());
}

} // namespace nr::sim
