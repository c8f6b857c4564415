/*
 * Reads a transcript file back into events and lets a caller poll it until enough of them match.
 * ReadEvents parses the whole file through ParseEventLine, and the filtering and waiting functions
 * build on it, so no reading position is kept between calls.
 */
#include "sim/transcript_reader.h"

#include <fstream>
#include <optional>
#include <thread>

namespace nr::sim {

std::optional<Event> ParseEventLine(std::string_view line) {
    std::optional<Event> event = base::ReadJsonLine(line);
    if (!event) {
        return std::nullopt;
    }
    // The transcript's texts are bytes written as code points (base::JsonLine::AddBytes).
    for (auto& [key, value] : *event) {
        // One value that cannot be turned back into bytes drops the whole line, rather than giving
        // a partial event.
        std::optional<std::string> bytes = base::BytesOf(value);
        if (!bytes) {
            return std::nullopt;
        }
        value = std::move(*bytes);
    }
    return event;
}

std::vector<Event> ReadEvents(const std::filesystem::path& transcript) {
    // A file that cannot be opened yields no events, so a wait can begin before the transcript
    // exists.
    std::ifstream file(transcript, std::ios::binary);
    std::vector<Event> events;
    std::string line;
    while (std::getline(file, line)) {
        // A line that is not an event (cut short, or written by something else) is skipped.
        if (std::optional<Event> event = ParseEventLine(line)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

std::vector<Event> EventsNamed(const std::filesystem::path& transcript, std::string_view name) {
    std::vector<Event> named;
    for (Event& event : ReadEvents(transcript)) {
        if (event["event"] == name) {
            named.push_back(std::move(event));
        }
    }
    return named;
}

bool WaitForEvents(const std::filesystem::path& transcript,
                   const std::function<bool(const Event&)>& match, std::size_t count,
                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Counted afresh on each pass, since the whole file is read again: events recorded before
        // the call count too.
        std::size_t found = 0;
        for (const Event& event : ReadEvents(transcript)) {
            found += match(event) ? 1 : 0;
        }
        if (found >= count) {
            return true;
        }
        // Checked only after a read, so a timeout of 0 still looks at the file once.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WaitForEvent(const std::filesystem::path& transcript, std::string_view name,
                  std::chrono::milliseconds timeout) {
    return WaitForEvents(
        transcript, [name](const Event& event) { return event.at("event") == name; }, 1, timeout);
}

} // namespace nr::sim
