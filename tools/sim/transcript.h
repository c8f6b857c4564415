#pragma once

#include "base/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace nr::sim {

using base::UniqueFd;

// Text as a JSON string body: quote, backslash and control characters escaped (CR, LF and tab
// as \r, \n, \t), and every byte outside printable ASCII written as \u00XX, so that any 8-bit
// text is valid JSON and reads back byte for byte as Latin-1 code points.
std::string JsonEscape(std::string_view bytes);

// One transcript line under construction: an event name and its fields, in order.
class TranscriptEvent {
public:
    explicit TranscriptEvent(std::string_view name);
    TranscriptEvent& Text(std::string_view key, std::string_view value);
    TranscriptEvent& Number(std::string_view key, std::int64_t value);
    TranscriptEvent& Flag(std::string_view key, bool value);

    std::string_view Name() const { return name_; }
    std::string_view Fields() const { return fields_; }

private:
    TranscriptEvent& Raw(std::string_view key, std::string_view jsonValue);

    std::string name_;
    std::string fields_;
};

// Writes one JSON object per line: {"t":<seconds since the transcript began>,"event":<name>,
// ...fields}. Each line reaches the file in one write, so a reader never sees half of one.
// Safe to use from several threads.
class Transcript {
public:
    // An empty path records nothing. Otherwise the file is created or emptied; throws
    // std::system_error when it cannot be (a symbolic link is not followed), and
    // std::runtime_error when path is not a regular file (a FIFO, a device).
    explicit Transcript(const std::filesystem::path& path);

    void Record(const TranscriptEvent& event);

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    UniqueFd file_;
};

} // namespace nr::sim
