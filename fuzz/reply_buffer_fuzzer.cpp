// The input is a stream of received chunks: each is added to the reply buffer, which is then
// analysed as the update does while it waits for the version reply, the loader or the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "update/reply_analysis.h"
#include "update/reply_buffer.h"

namespace nr::fuzz {
namespace {

using update::Accepted;
using update::Refused;
using update::VersionReply;
using update::Wait;

bool Holds(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end()) != text.end();
}

// The buffer rule step by step: the text is the chunk up to its first zero byte; when the
// buffer is longer than 250 - n, its first n characters go and at most 255 - n of the rest stay,
// which leaves its characters n + 1 to 255 (1-based).
std::string ReferenceAppend(const std::string& buffer, std::string_view chunk) {
    const auto n = static_cast<long>(chunk.size());
    const auto length = static_cast<long>(buffer.size());
    std::string result;
    if (length > 250 - n) {
        for (long position = n + 1; position <= 255 && position <= length; ++position) {
            result += buffer[static_cast<std::size_t>(position - 1)];
        }
    } else {
        result = buffer;
    }
    for (char c : chunk) {
        if (c == '\0') {
            break;
        }
        result += c;
    }
    return result;
}

// The version reply by where the text lies, not by the look-back loop: with a ":" among the 12
// characters before "Ver" the version runs from just after the nearest one to the 10th
// character after "Ver"; otherwise it is the 25 characters from 12 before "Ver" (or from the
// start). Then it is cut at its first CR.
VersionReply ReferenceAnalysis(std::string_view buffer) {
    if (Holds(buffer, "Err")) {
        return Refused{};
    }
    const std::size_t ver = buffer.find("Ver"); // 0-based
    if (ver == std::string_view::npos || buffer.size() < ver + 10 || !Holds(buffer, ">")) {
        return Wait{};
    }
    const std::size_t lookFrom = ver >= 12 ? ver - 12 : 0;
    const std::size_t colon = buffer.substr(lookFrom, ver - lookFrom).rfind(':');
    std::string_view version;
    if (colon != std::string_view::npos) {
        const std::size_t start = lookFrom + colon + 1;
        version = buffer.substr(start, std::min(ver + 13, buffer.size()) - start);
    } else {
        version = buffer.substr(lookFrom, 25);
    }
    return Accepted{std::string(version.substr(0, version.find('\r')))};
}

void CheckAppend(const std::string& before, std::string_view chunk, const std::string& after) {
    Require(after == ReferenceAppend(before, chunk), "the buffer follows its rule");
    if (chunk.size() <= 250) {
        Require(after.size() <= 255, "a chunk of at most 250 bytes leaves at most 255");
        Require(before.size() > 250 || after.size() <= 250,
                "a buffer within 250 stays within 250 after a chunk of at most 250 bytes");
    }
}

void CheckAnalysis(const std::string& buffer, const VersionReply& reply) {
    Require(reply == ReferenceAnalysis(buffer), "the version reply is read by its rules");
    if (const auto* accepted = std::get_if<Accepted>(&reply)) {
        const std::string& version = accepted->deviceVersion;
        Require(version.find('\r') == std::string::npos, "a device version holds no CR");
        Require(version.size() <= 25, "a device version has at most 25 characters");
        Require(Holds(buffer, version), "a device version is text of the buffer");
    }
    Require(update::ContainsLoader(buffer) == Holds(buffer, "LOADER"), "LOADER is found");
    Require(update::ContainsProgram(buffer) == Holds(buffer, "PROGRAM"), "PROGRAM is found");
}

// Short chunks mostly, as a serial line delivers them; now and then one past the limits. A
// chunk that the input runs out on is zero-filled, like a read that returned fewer bytes.
std::string NextChunk(FuzzedDataProvider& input) {
    const std::size_t size = input.ConsumeBool() ? input.ConsumeIntegralInRange(0, 400)
                                                 : input.ConsumeIntegralInRange(0, 40);
    std::string chunk = input.ConsumeBytesAsString(size);
    chunk.resize(size, '\0');
    return chunk;
}

} // namespace
} // namespace nr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nr::fuzz;
    FuzzedDataProvider input(data, size);
    // Like the connection check, clear the buffer once the version reply is settled; or let it
    // run on, as it does while nothing is waited for.
    const bool clearWhenSettled = input.ConsumeBool();
    std::string buffer;
    while (input.remaining_bytes() > 0) {
        const std::string chunk = NextChunk(input);
        std::string after = nr::update::AppendReceived(buffer, chunk);
        CheckAppend(buffer, chunk, after);
        const VersionReply reply = nr::update::AnalyseVersionReply(after);
        CheckAnalysis(after, reply);
        if (clearWhenSettled && !std::holds_alternative<Wait>(reply)) {
            after.clear();
        }
        buffer = std::move(after);
    }
    return 0;
}
