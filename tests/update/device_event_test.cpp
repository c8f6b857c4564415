/*
 * Checks the one-line JSON form of device events in both directions. The table kCases pairs an
 * event with its exact text: EventLine() must produce that text, and ReadEvent() must turn the
 * line back into an equal event. A last test feeds malformed lines to ReadEvent(), which has to
 * answer with an empty optional. A new kind of event needs a row in the table to be covered both
 * ways.
 */
#include "update/device_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace nr::update {
namespace {

using namespace std::chrono_literals;

// 2026-12-15T16:09:29.042Z
std::chrono::system_clock::time_point Moment() {
    using namespace std::chrono;
    // sys_days is midnight UTC, so the text does not depend on the local time zone. The 42 ms
    // check that the fraction is padded to three digits, as .042.
    return sys_days{year{2026} / 12 / 15} + 16h + 9min + 29s + 42ms;
}

// Half of an upload of 1,585,070 bytes at some 115200 bit/s.
UploadProgress Half() {
    // The figures agree with each other: 792,535 bytes left at 11,519.6 a second take about 68.8
    // s. The fraction in the rate shows the rounding to 11520 in the line.
    return {.position = 19000,
            .lines = 19000,
            .lineCount = 38000,
            .bytesSent = 792535,
            .totalBytes = 1585070,
            .bytesPerSecond = 11519.6,
            .timeLeft = 68800ms};
}

// The text runs up to and including the closing brace. Version numbers in it are derived from the
// version text, "NR-6174 Ver  2.00" giving "2.00" and an empty text giving an empty number.
struct Case {
    DeviceEvent event;
    // What follows the schema, the time and the port.
    const char* fields;
};

// Every event in the form that scripts read: these lines must not change.
const Case kCases[] = {
    {event::Opened{"/dev/ttyUSB0"}, R"("event":"opened","path":"/dev/ttyUSB0"})"},
    {event::Speed{57600}, R"("event":"speed","baud":57600})"},
    {event::Version{"Ver 1.00.03", "NR-6174 Ver  2.00"},
     R"("event":"version","device":"Ver 1.00.03","device_number":"1.00.03","image":"NR-6174 Ver  2.00","image_number":"2.00"})"},
    {event::Loader{}, R"("event":"loader"})"},
    {event::Progress{Half()},
     R"("event":"progress","percent":50,"lines":19000,"of":38000,"bytes":792535,"total_bytes":1585070,"bytes_per_second":11520,"seconds_left":68.8})"},
    {event::Programming{3}, R"("event":"programming","seconds":3})"},
    {event::Programmed{"Ver 2.00"},
     R"("event":"programmed","version":"Ver 2.00","version_number":"2.00"})"},
    {event::Skipped{"Ver 2.00"},
     R"("event":"skipped","version":"Ver 2.00","version_number":"2.00"})"},
    {event::Verified{"Ver 1.00", false},
     R"("event":"verified","version":"Ver 1.00","version_number":"1.00","matches":false})"},
    {event::Error{6, "line-failed", "the line \"failed\"\n"},
     R"("event":"error","status":6,"outcome":"line-failed","message":"the line \"failed\"\n"})"},
    {event::Finished{9, "verify-failed", "Ver 1.00", "", 12.5},
     R"("event":"finished","status":9,"outcome":"verify-failed","before":"Ver 1.00","before_number":"1.00","after":"","after_number":"","seconds":12.5})"},
};

TEST(DeviceEvent, EachEventHasItsLine) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fields);
        // The comparison covers the whole line with its final newline. A newline inside a message
        // must come out escaped, or one event would spread over two lines.
        EXPECT_EQ(EventLine(c.event, "COM3", Moment()),
                  std::string(R"({"schema":1,"time":"2026-12-15T16:09:29.042Z","port":"COM3",)") +
                      c.fields + "\n");
    }
}

TEST(DeviceEvent, EachLineReadsBackAsItsEvent) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fields);
        std::string line = EventLine(c.event, "COM3", Moment());
        line.pop_back(); // its newline
        const std::optional<DeviceEvent> read = ReadEvent(line);
        // Stops here if nothing was read, since the optional is dereferenced below.
        ASSERT_TRUE(read);
        // Progress is compared apart because its line does not carry the full event: 11519.6 was
        // written as 11520.
        if (const auto* progress = std::get_if<event::Progress>(&*read)) {
            // The rate goes as a whole number, the position not at all.
            UploadProgress expected = Half();
            expected.bytesPerSecond = 11520;
            EXPECT_EQ(progress->progress, expected);
        } else {
            // Variants are equal when they hold the same kind of event and its fields match, so a
            // wrong kind fails too.
            EXPECT_EQ(*read, c.event);
        }
    }
}

// The lines cover text in place of a number, a fraction where a whole number belongs, missing
// fields, an unknown event name, an object without its closing brace and an empty line. None may
// throw or yield a partly filled event.
TEST(DeviceEvent, ALineWhoseNumbersDoNotReadIsNoEvent) {
    for (
        const char* line : {
            R"({"event":"speed","baud":"fast"})",
            R"({"event":"programming","seconds":1.5})",
            R"({"event":"progress","lines":1,"of":2,"bytes":10,"total_bytes":20,"seconds_left":1})",
            R"({"event":"verified","version":"Ver 2.00","matches":"yes"})",
            R"({"event":"error","status":"six"})",
            R"({"event":"finished","status":0})",
            R"({"event":"restarted"})",
            R"({"event":"speed","baud":9600)",
            "",
        }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ReadEvent(line));
    }
}

} // namespace
} // namespace nr::update
