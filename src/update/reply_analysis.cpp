#include "update/reply_analysis.h"

#include <algorithm>
#include <cstddef>

#include "update/protocol.h"

namespace nr::update {

namespace {

// "Ver" and the 7 characters after it must have arrived before the report counts.
constexpr std::ptrdiff_t kVersionReportLength = 10;
// How far before "Ver" a ":" is looked for.
constexpr std::ptrdiff_t kLeadLookBack = 12;

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Positions are 1-based, as the device's reply layout is counted. A position below 1 reads as 1.
char CharAt(std::string_view text, std::ptrdiff_t position) {
    return text[static_cast<std::size_t>(std::max<std::ptrdiff_t>(position, 1) - 1)];
}

// The count characters of text from position on: a position below 1 counts as 1, and fewer
// characters come back when the text ends sooner.
std::string_view CharactersFrom(std::string_view text, std::ptrdiff_t position,
                                std::ptrdiff_t count) {
    const auto start = static_cast<std::size_t>(std::max<std::ptrdiff_t>(position, 1) - 1);
    if (start >= text.size()) {
        return {};
    }
    return text.substr(start, static_cast<std::size_t>(count));
}

// The version text around the "Ver" at 1-based position v.
std::string DeviceVersionAt(std::string_view buffer, std::ptrdiff_t v) {
    std::ptrdiff_t i = 0;
    while (i <= kLeadLookBack && CharAt(buffer, v - i) != kVersionLead) {
        ++i;
    }
    // With the ":" at v - i the text starts just after it; without one (i = 13) it starts 12
    // before "Ver". It ends at v + 12, unless a start below 1 moved it to the first character:
    // then the text keeps its length and ends later.
    const std::string_view text = CharactersFrom(buffer, v - i + 1, i + kLeadLookBack);
    return std::string(text.substr(0, text.find(kCr)));
}

} // namespace

VersionReply AnalyseVersionReply(std::string_view buffer) {
    if (Contains(buffer, kRefusalReply)) {
        return Refused{};
    }
    const std::size_t found = buffer.find(kVersionReply);
    if (found == std::string_view::npos ||
        static_cast<std::ptrdiff_t>(buffer.size() - found) < kVersionReportLength ||
        !Contains(buffer, kPromptReply)) {
        return Wait{};
    }
    return Accepted{DeviceVersionAt(buffer, static_cast<std::ptrdiff_t>(found) + 1)};
}

bool ContainsLoader(std::string_view buffer) {
    return Contains(buffer, kLoaderReply);
}

bool ContainsProgram(std::string_view buffer) {
    return Contains(buffer, kProgramReply);
}

} // namespace nr::update
