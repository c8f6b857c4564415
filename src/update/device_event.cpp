/*
 * Turns device events into single lines of JSON and reads such lines back into events. On the way
 * out, EventLine writes a common head and the event's name, and AddFields adds the fields that
 * belong to the event's type. On the way in, ReadEvent parses the line into named texts, and
 * EventOf picks the type by name and converts its fields. The two directions share their keys only
 * as repeated literals, so a key changed in one must be changed in the other.
 */
#include "update/device_event.h"

#include "base/json_line.h"
#include "base/number.h"
#include "base/overloaded.h"
#include "firmware/version.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

namespace nr::update {
namespace {

// A version as shown under key, and the version number in it under key with "_number".
void AddVersion(base::JsonLine& line, const std::string& key, const std::string& shown) {
    // The number is derived from the shown text, so EventOf reads back only the text and ignores
    // the "_number" key.
    line.Add(key, shown).Add(key + "_number", firmware::PlainVersion(shown));
}

// The event's fields.
void AddFields(base::JsonLine& line, const DeviceEvent& event) {
    // There is no catch-all case, so a new event type does not compile until it has a case here.
    // EventOf gives no such warning and must be extended by hand.
    std::visit(
        base::Overloaded{
            [&](const event::Opened& e) { line.Add("path", e.path); },
            [&](const event::Speed& e) { line.Add("baud", e.baud); },
            [&](const event::Version& e) {
                AddVersion(line, "device", e.device);
                AddVersion(line, "image", e.image);
            },
            [&](const event::Loader&) {},
            [&](const event::Progress& e) {
                const UploadProgress& p = e.progress;
                // The rate is rounded to a whole number, 1234.6 becoming 1235, so progress that is
                // read back may differ slightly from what was sent.
                line.Add("percent", p.Percent())
                    .Add("lines", p.lines)
                    .Add("of", p.lineCount)
                    .Add("bytes", p.bytesSent)
                    .Add("total_bytes", p.totalBytes)
                    .Add("bytes_per_second",
                         static_cast<std::int64_t>(std::llround(p.bytesPerSecond)))
                    .AddFixed("seconds_left", p.SecondsLeft(), 1);
            },
            [&](const event::Programming& e) { line.Add("seconds", e.seconds); },
            [&](const event::Programmed& e) { AddVersion(line, "version", e.version); },
            [&](const event::Skipped& e) { AddVersion(line, "version", e.version); },
            [&](const event::Verified& e) {
                AddVersion(line, "version", e.version);
                line.Add("matches", e.matches);
            },
            [&](const event::Error& e) {
                line.Add("status", e.status).Add("outcome", e.outcome).Add("message", e.message);
            },
            [&](const event::Finished& e) {
                line.Add("status", e.status).Add("outcome", e.outcome);
                AddVersion(line, "before", e.before);
                AddVersion(line, "after", e.after);
                line.AddFixed("seconds", e.seconds, 1);
            },
        },
        event);
}

// A field of an event, empty when it has none.
std::string Field(const base::JsonFields& fields, const char* name) {
    // Callers cannot tell a missing field from an empty one.
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// All six numbers must convert, or there is no progress at all. The written "percent" is not read.
std::optional<UploadProgress> ProgressOf(const base::JsonFields& fields) {
    const auto lines = base::WholeNumber<int>(Field(fields, "lines"));
    const auto of = base::WholeNumber<int>(Field(fields, "of"));
    const auto bytes = base::WholeNumber<std::int64_t>(Field(fields, "bytes"));
    const auto total = base::WholeNumber<std::int64_t>(Field(fields, "total_bytes"));
    const auto rate = base::WholeNumber<double>(Field(fields, "bytes_per_second"));
    const auto left = base::WholeNumber<double>(Field(fields, "seconds_left"));
    if (!lines || !of || !bytes || !total || !rate || !left) {
        return std::nullopt;
    }
    // The line carries no position of its own, so the count of lines stands in for it. The seconds
    // are rounded to the nearest nanosecond, 2.5 becoming 2,500,000,000.
    return UploadProgress{.position = *lines,
                          .lines = *lines,
                          .lineCount = *of,
                          .bytesSent = *bytes,
                          .totalBytes = *total,
                          .bytesPerSecond = *rate,
                          .timeLeft = std::chrono::round<std::chrono::nanoseconds>(
                              std::chrono::duration<double>(*left))};
}

// Accepts just the two exact words. Other text gives nothing instead of false, so a damaged field
// is not mistaken for a failed match.
std::optional<bool> TruthOf(const std::string& text) {
    if (text == "true" || text == "false") {
        return text == "true";
    }
    return std::nullopt;
}

std::optional<DeviceEvent> EventOf(const base::JsonFields& fields) {
    const std::string name = Field(fields, "event");
    // A plain text lookup that checks nothing about versions, which is why it serves for the path
    // too.
    const auto version = [&](const char* key) {
        return Field(fields, key);
    };
    if (name == event::Opened::kName) {
        return event::Opened{version("path")};
    }
    if (name == event::Speed::kName) {
        if (const auto baud = base::WholeNumber<int>(Field(fields, "baud"))) {
            return event::Speed{*baud};
        }
    } else if (name == event::Version::kName) {
        return event::Version{version("device"), version("image")};
    } else if (name == event::Loader::kName) {
        return event::Loader{};
    } else if (name == event::Progress::kName) {
        if (const auto progress = ProgressOf(fields)) {
            return event::Progress{*progress};
        }
    } else if (name == event::Programming::kName) {
        if (const auto seconds = base::WholeNumber<int>(Field(fields, "seconds"))) {
            return event::Programming{*seconds};
        }
    } else if (name == event::Programmed::kName) {
        return event::Programmed{version("version")};
    } else if (name == event::Skipped::kName) {
        return event::Skipped{version("version")};
    } else if (name == event::Verified::kName) {
        if (const auto matches = TruthOf(Field(fields, "matches"))) {
            return event::Verified{version("version"), *matches};
        }
    } else if (name == event::Error::kName) {
        if (const auto status = base::WholeNumber<int>(Field(fields, "status"))) {
            return event::Error{*status, Field(fields, "outcome"), Field(fields, "message")};
        }
    } else if (name == event::Finished::kName) {
        const auto status = base::WholeNumber<int>(Field(fields, "status"));
        const auto seconds = base::WholeNumber<double>(Field(fields, "seconds"));
        // Both numbers are required, while missing texts are let through as empty strings.
        if (status && seconds) {
            return event::Finished{*status, Field(fields, "outcome"), version("before"),
                                   version("after"), *seconds};
        }
    }
    // Reached by an unknown name, and also by a known one whose number or truth value did not
    // convert.
    return std::nullopt;
}

} // namespace

std::string EventLine(const DeviceEvent& event, std::string_view port,
                      std::chrono::system_clock::time_point time) {
    base::JsonLine head;
    head.Add("schema", kEventSchema).AddTime("time", time).Add("port", port);
    // Each event type carries its own kName, the same constant that EventOf compares with. The
    // reference and const must be stripped from the visited type before the name can be looked up
    // in it.
    const std::string_view name = std::visit(
        [](const auto& known) { return std::remove_cvref_t<decltype(known)>::kName; }, event);
    // The fields are gathered apart from the head and appended last, so they follow the event's
    // name in the line.
    base::JsonLine fields;
    AddFields(fields, event);
    return head.Add("event", name).Append(fields).Text();
}

// Gives nothing both for a line that does not parse and for one that EventOf does not accept. The
// head's schema, time and port are not passed on to the caller.
std::optional<DeviceEvent> ReadEvent(std::string_view line) {
    const std::optional<base::JsonFields> fields = base::ReadJsonLine(line);
    return fields ? EventOf(*fields) : std::nullopt;
}

} // namespace nr::update
