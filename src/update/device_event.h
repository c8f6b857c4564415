#pragma once

#include "update/upload_progress.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nr::update {

// What happens to one device in a command's run, one fact at a time. Texts are UTF-8; a status
// is the command's exit status and its outcome the one word of it for a script. Each event's
// kName is its name in an event line, written and read.
namespace event {

struct Opened {
    static constexpr std::string_view kName = "opened";

    std::string path;

    bool operator==(const Opened&) const = default;
};
struct Speed {
    static constexpr std::string_view kName = "speed";

    int baud = 0;

    bool operator==(const Speed&) const = default;
};
struct Version {
    static constexpr std::string_view kName = "version";

    std::string device;
    std::string image;

    bool operator==(const Version&) const = default;
};
struct Loader {
    static constexpr std::string_view kName = "loader";

    bool operator==(const Loader&) const = default;
};
// After every line and while the last bytes go out.
struct Progress {
    static constexpr std::string_view kName = "progress";

    UploadProgress progress;

    bool operator==(const Progress&) const = default;
};
// Every byte is on the line and the device programs them, for these whole seconds.
struct Programming {
    static constexpr std::string_view kName = "programming";

    int seconds = 0;

    bool operator==(const Programming&) const = default;
};
struct Programmed {
    static constexpr std::string_view kName = "programmed";

    std::string version;

    bool operator==(const Programmed&) const = default;
};
// The device already runs the image's version: nothing was sent.
struct Skipped {
    static constexpr std::string_view kName = "skipped";

    std::string version;

    bool operator==(const Skipped&) const = default;
};
// The version read back after PROGRAM, and whether it is the image's.
struct Verified {
    static constexpr std::string_view kName = "verified";

    std::string version;
    bool matches = false;

    bool operator==(const Verified&) const = default;
};
struct Error {
    static constexpr std::string_view kName = "error";

    int status = 0;
    std::string outcome;
    std::string message;

    bool operator==(const Error&) const = default;
};
// The run has ended: the device's final event.
struct Finished {
    static constexpr std::string_view kName = "finished";

    int status = 0;
    std::string outcome;
    std::string before; // the device's version; empty when it did not answer
    // The version the device ends with: the one read back, else the one programmed; empty when
    // none was, or when the read-back got no version.
    std::string after;
    double seconds = 0; // the run's time

    bool operator==(const Finished&) const = default;
};

} // namespace event

using DeviceEvent = std::variant<event::Opened, event::Speed, event::Version, event::Loader,
                                 event::Progress, event::Programming, event::Programmed,
                                 event::Skipped, event::Verified, event::Error, event::Finished>;

// The form of the event lines and of the port listing's objects, their first field: readers tell
// by it what the fields mean. A change that would mislead a reader of the present form (a field
// removed, renamed or given another meaning) raises it; an event or a field added does not.
inline constexpr int kEventSchema = 1;

// The event as one JSON object on one line, ending with a newline: the schema, the time, the
// port and the event's name, then its fields; keys in snake_case, counts as whole numbers, a
// version as shown beside its number (firmware::PlainVersion) under the same key with "_number".
std::string EventLine(const DeviceEvent& event, std::string_view port,
                      std::chrono::system_clock::time_point time);

// An event line read back, without its newline: nothing for a line that is no event this program
// writes, or whose event has a number or a truth value that does not read. A progress event's
// percentage follows from its bytes.
std::optional<DeviceEvent> ReadEvent(std::string_view line);

} // namespace nr::update
