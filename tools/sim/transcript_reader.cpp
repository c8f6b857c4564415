#include "sim/transcript_reader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <thread>

namespace nr::sim {
namespace {

// The JSON string that starts at line[at] (its opening quote), unescaped as the transcript
// escapes; at moves past its closing quote. Nothing when the string is not well formed.
std::optional<std::string> ParseString(std::string_view line, std::size_t& at) {
    if (at >= line.size() || line[at] != '"') {
        return std::nullopt;
    }
    std::string text;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        char c = line[at];
        if (c == '\\') {
            if (++at == line.size()) {
                return std::nullopt;
            }
            switch (line[at]) {
            case 'r':
                c = '\r';
                break;
            case 'n':
                c = '\n';
                break;
            case 't':
                c = '\t';
                break;
            case 'u': {
                unsigned code = 0;
                const char* digits = line.data() + at + 1;
                const char* end = line.data() + std::min(line.size(), at + 5);
                const auto [stop, error] = std::from_chars(digits, end, code, 16);
                if (error != std::errc() || stop != digits + 4 || code > 0xFF) {
                    return std::nullopt;
                }
                c = static_cast<char>(code);
                at += 4;
                break;
            }
            default:
                c = line[at];
            }
        }
        text += c;
    }
    if (at == line.size()) {
        return std::nullopt; // no closing quote
    }
    ++at;
    return text;
}

} // namespace

std::optional<Event> ParseEventLine(std::string_view line) {
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') {
        return std::nullopt;
    }
    Event event;
    std::size_t at = 1;
    while (at < line.size() - 1) {
        std::optional<std::string> key = ParseString(line, at);
        if (!key || at >= line.size() || line[at] != ':') {
            return std::nullopt;
        }
        ++at;
        if (at < line.size() && line[at] == '"') {
            std::optional<std::string> value = ParseString(line, at);
            if (!value) {
                return std::nullopt;
            }
            event[*key] = std::move(*value);
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            if (end == std::string_view::npos || end == at) {
                return std::nullopt;
            }
            event[*key] = std::string(line.substr(at, end - at));
            at = end;
        }
        if (line[at] == ',') {
            ++at;
        } else if (at != line.size() - 1) {
            return std::nullopt;
        }
    }
    return event;
}

std::vector<Event> ReadEvents(const std::filesystem::path& transcript) {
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
        std::size_t found = 0;
        for (const Event& event : ReadEvents(transcript)) {
            found += match(event) ? 1 : 0;
        }
        if (found >= count) {
            return true;
        }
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
