#pragma once

#include <string>
#include <string_view>
#include <variant>

// What the device's replies, collected in the reply buffer, say. Pure functions of the buffer.
namespace nr::update {

// The version reply is not complete yet: wait for more text.
struct Wait {
    bool operator==(const Wait&) const = default;
};
// The device refused the version request ("Err" anywhere in the buffer).
struct Refused {
    bool operator==(const Refused&) const = default;
};
// The device reported its version and showed its prompt: link and password accepted.
struct Accepted {
    std::string deviceVersion; // the version text the device reported, e.g. "Ver 2.10"
    bool operator==(const Accepted&) const = default;
};
using VersionReply = std::variant<Wait, Refused, Accepted>;

// Analyses the buffer while a version request is outstanding. "Err" anywhere means Refused, even
// beside a complete report. Otherwise the reply is Accepted when the buffer has a "Ver" with at
// least 7 characters after it and a ">" anywhere. The version text runs from just after a ":"
// found among the 12 characters before "Ver" up to the 10th character after "Ver"; without such
// a ":" it is the 25 characters starting 12 before "Ver" (or at the first character when "Ver"
// lies nearer the start). Either way it is cut at its first CR.
VersionReply AnalyseVersionReply(std::string_view buffer);

// The device's loader has announced itself ("LOADER" anywhere in the buffer).
bool ContainsLoader(std::string_view buffer);
// The device has programmed the image ("PROGRAM" anywhere in the buffer).
bool ContainsProgram(std::string_view buffer);

} // namespace nr::update
