#include "sim/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace nr::sim {

std::string JsonEscape(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                text += escaped;
            } else {
                text += c;
            }
        }
    }
    return text;
}

TranscriptEvent::TranscriptEvent(std::string_view name) : name_(name) {}

TranscriptEvent& TranscriptEvent::Text(std::string_view key, std::string_view value) {
    return Raw(key, '"' + JsonEscape(value) + '"');
}

TranscriptEvent& TranscriptEvent::Number(std::string_view key, std::int64_t value) {
    return Raw(key, std::to_string(value));
}

TranscriptEvent& TranscriptEvent::Flag(std::string_view key, bool value) {
    return Raw(key, value ? "true" : "false");
}

TranscriptEvent& TranscriptEvent::Raw(std::string_view key, std::string_view jsonValue) {
    fields_ += ",\"";
    fields_ += key;
    fields_ += "\":";
    fields_ += jsonValue;
    return *this;
}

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
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", elapsed.count());
    const std::string line = std::string("{\"t\":") + time + ",\"event\":\"" +
                             JsonEscape(event.Name()) + '"' + std::string(event.Fields()) + "}\n";
    // A transcript that cannot be written (disk full) must not stop the device: it is lost.
    [[maybe_unused]] const ssize_t written = ::write(file_.Get(), line.data(), line.size());
}

} // namespace nr::sim
