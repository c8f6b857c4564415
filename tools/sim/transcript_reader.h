#pragma once

#include "base/json_line.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nr::sim {

// Reading a transcript back (tests and summaries). One line of it: field name to value; strings
// unescaped, numbers and booleans as written.
using Event = base::JsonFields;

// The event on one line of a transcript; nothing when the line is not one (cut short, or not
// as the simulator writes them).
std::optional<Event> ParseEventLine(std::string_view line);
std::vector<Event> ReadEvents(const std::filesystem::path& transcript);
std::vector<Event> EventsNamed(const std::filesystem::path& transcript, std::string_view name);
// Waits until the transcript holds at least count events that satisfy match.
bool WaitForEvents(const std::filesystem::path& transcript,
                   const std::function<bool(const Event&)>& match, std::size_t count,
                   std::chrono::milliseconds timeout);
bool WaitForEvent(const std::filesystem::path& transcript, std::string_view name,
                  std::chrono::milliseconds timeout);

} // namespace nr::sim
