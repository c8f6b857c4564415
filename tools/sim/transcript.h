#pragma once

#include "base/json_line.h"
#include "base/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace nr::sim {

using base::UniqueFd;

// One transcript line under construction: an event name and its fields, in order. Texts are
// bytes as they crossed the line (base::JsonLine::AddBytes), so any 8-bit text reads back byte
// for byte.
class TranscriptEvent {
public:
    explicit TranscriptEvent(std::string_view name) : name_(name) {}
    TranscriptEvent& Text(std::string_view key, std::string_view value) {
        fields_.AddBytes(key, value);
        return *this;
    }
    TranscriptEvent& Number(std::string_view key, std::int64_t value) {
        fields_.Add(key, value);
        return *this;
    }
    TranscriptEvent& Flag(std::string_view key, bool value) {
        fields_.Add(key, value);
        return *this;
    }

    std::string_view Name() const { return name_; }
    const base::JsonLine& Fields() const { return fields_; }

private:
    std::string name_;
    base::JsonLine fields_;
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
