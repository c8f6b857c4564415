#include "sim/transcript_reader.h"

#include <fstream>
#include <thread>

namespace nr::sim {
namespace {

std::string ParseString(std::string_view line, std::size_t& at) {
    std::string text;
    ++at; // opening quote
    while (at < line.size() && line[at] != '"') {
        char c = line[at++];
        if (c == '\\') {
            const char escape = line[at++];
            switch (escape) {
            case 'r':
                c = '\r';
                break;
            case 'n':
                c = '\n';
                break;
            case 't':
                c = '\t';
                break;
            case 'u':
                c = static_cast<char>(std::stoi(std::string(line.substr(at, 4)), nullptr, 16));
                at += 4;
                break;
            default:
                c = escape;
            }
        }
        text += c;
    }
    ++at; // closing quote
    return text;
}

} // namespace

Event ParseEventLine(std::string_view line) {
    Event event;
    std::size_t at = 1; // after '{'
    while (at < line.size() && line[at] == '"') {
        const std::string key = ParseString(line, at);
        ++at; // ':'
        if (line[at] == '"') {
            event[key] = ParseString(line, at);
        } else {
            const std::size_t end = line.find_first_of(",}", at);
            event[key] = std::string(line.substr(at, end - at));
            at = end;
        }
        if (line[at] == ',') {
            ++at;
        }
    }
    return event;
}

std::vector<Event> ReadEvents(const std::filesystem::path& transcript) {
    std::ifstream file(transcript, std::ios::binary);
    std::vector<Event> events;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '}') {
            events.push_back(ParseEventLine(line));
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
