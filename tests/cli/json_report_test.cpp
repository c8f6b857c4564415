// The command's JSON events as a script reads them back: each event's fields and their types,
// whole numbers in digits, times that read and go forward, and the final event, which the
// side-by-side parent tells alike.

#include "cli/exit_status.h"
#include "cli/report.h"
#include "cli/side_by_side.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace nr::cli {
namespace {

using namespace std::chrono_literals;

// What a report writes, kept in memory, one line an event.
class Captured {
public:
    // Members are initialised in the order they are declared, so text_ and size_ already exist
    // when open_memstream is given their addresses, and out_ is open before report_ receives it.
    Captured() : out_(::open_memstream(&text_, &size_)), report_("COM3", out_) {}
    // Closing comes before freeing: fclose flushes what is left and may still move the buffer and
    // update text_. The buffer belongs to the caller of open_memstream, so it is freed here.
    ~Captured() {
        std::fclose(out_);
        std::free(text_);
    }
    // A copy would hold the same stream and buffer, and both would be closed and freed twice.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    JsonReport& Report() { return report_; }
    // Gives every complete line written so far, from the first one, and leaves the stream open, so
    // more events can follow. The flush is what brings text_ and size_ up to date; without it they
    // may be stale or still null.
    std::vector<std::string> Lines() {
        std::fflush(out_);
        std::vector<std::string> lines;
        const std::string text(text_, size_);
        std::size_t start = 0;
        // For "a\nb\n" end is 1 and then 3, giving "a" and "b". Text after the last newline is
        // dropped, so an event whose line is not ended does not count.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

private:
    // Keep text_ and size_ above out_: declared below it, their initialisers would run after the
    // stream was opened on them.
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_;
    JsonReport report_;
};

// kTenths is a number with exactly one digit after the point. The order is that of kNames below,
// which is indexed by the enumerator's value.
enum class Type { kText, kInteger, kTenths, kBool };

// GoogleTest prints with this when two field maps differ, so a failure shows "tenths" rather than
// a bare number or bytes.
std::ostream& operator<<(std::ostream& out, Type type) {
    constexpr const char* kNames[] = {"text", "integer", "tenths", "bool"};
    return out << kNames[static_cast<int>(type)];
}

// The type of key's value as the line writes it: ReadJsonLine gives every value as text.
std::optional<Type> TypeIn(const std::string& line, const std::string& key,
                           const std::string& value) {
    // The quotes and the colon are part of the search, so "version" is not found inside
    // "version_number".
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // The key's two quotes and the colon make the 3: for baud the value starts 7 characters after
    // at, provided no space follows the colon. The quote is tested first because a quoted "2.00"
    // or "true" is text, whatever it looks like.
    if (line[at + key.size() + 3] == '"') {
        return Type::kText;
    }
    if (value == "true" || value == "false") {
        return Type::kBool;
    }
    // The whole value has to match, so "007" and "1.58507e+06" are no integers and end as no type
    // at all.
    if (std::regex_match(value, std::regex("-?(0|[1-9][0-9]*)"))) {
        return Type::kInteger;
    }
    // "68.8" matches; "68.84" does not, and "68" has already been taken as an integer.
    if (std::regex_match(value, std::regex("-?(0|[1-9][0-9]*)\\.[0-9]"))) {
        return Type::kTenths;
    }
    return std::nullopt;
}

// Half of an upload of 1,585,070 bytes at some 115200 bit/s.
UploadProgress LargeUpload() {
    // The rate and the time left do not fall on the precision that is written, so the tests can
    // see the rounding: 11519.6 to a whole number, 68.840 s to tenths.
    return {.position = 18999,
            .lines = 19000,
            .lineCount = 38000,
            .bytesSent = 792535,
            .totalBytes = 1585070,
            .bytesPerSecond = 11519.6,
            .timeLeft = std::chrono::milliseconds(68840)};
}

// Every event: the fields after the common ones, each with its type.
TEST(JsonReport, EachEventHasItsFieldsWithTheirTypes) {
    using Fields = std::map<std::string, Type>;
    // fields leaves out schema, time, port and event, which the loop adds to each case.
    struct Case {
        const char* event;
        std::function<void(JsonReport&)> make;
        Fields fields;
    };
    const Case cases[] = {
        {"opened", [](JsonReport& r) { r.Opened("/dev/ttyUSB0"); }, {{"path", Type::kText}}},
        {"speed", [](JsonReport& r) { r.Speed(57600); }, {{"baud", Type::kInteger}}},
        {"version",
         [](JsonReport& r) { r.Version("Ver 1.00.03", "NR-6174 Ver  2.00"); },
         {{"device", Type::kText},
          {"device_number", Type::kText},
          {"image", Type::kText},
          {"image_number", Type::kText}}},
        {"loader", [](JsonReport& r) { r.Loader(); }, {}},
        {"progress",
         [](JsonReport& r) { r.Progress(LargeUpload()); },
         {{"percent", Type::kInteger},
          {"lines", Type::kInteger},
          {"of", Type::kInteger},
          {"bytes", Type::kInteger},
          {"total_bytes", Type::kInteger},
          {"bytes_per_second", Type::kInteger},
          {"seconds_left", Type::kTenths}}},
        {"programming", [](JsonReport& r) { r.Programming(0); }, {{"seconds", Type::kInteger}}},
        {"programmed",
         [](JsonReport& r) { r.Programmed("NR-6174 Ver  2.00"); },
         {{"version", Type::kText}, {"version_number", Type::kText}}},
        {"skipped",
         [](JsonReport& r) { r.Skipped("Ver 2.00"); },
         {{"version", Type::kText}, {"version_number", Type::kText}}},
        {"verified",
         [](JsonReport& r) { r.Verified("Ver 2.00", true); },
         {{"version", Type::kText}, {"version_number", Type::kText}, {"matches", Type::kBool}}},
        {"error",
         [](JsonReport& r) { r.Error(status::kLineFailed, "入出力エラー ErrorCode = 5"); },
         {{"status", Type::kInteger}, {"outcome", Type::kText}, {"message", Type::kText}}},
        {"finished",
         [](JsonReport& r) { r.Finished(status::kDone); },
         {{"status", Type::kInteger},
          {"outcome", Type::kText},
          {"before", Type::kText},
          {"before_number", Type::kText},
          {"after", Type::kText},
          {"after_number", Type::kText},
          {"seconds", Type::kTenths}}},
    };
    // A new report for each case keeps the events apart: one call has to give exactly one line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Captured captured;
        c.make(captured.Report());
        const std::vector<std::string> lines = captured.Lines();
        ASSERT_EQ(lines.size(), 1U);
        const std::string& line = lines[0];
        // Checked on the raw line because the comparison of maps below says nothing about the
        // order of the fields.
        EXPECT_THAT(line, ::testing::StartsWith(R"({"schema":1,"time":")"));
        const std::optional<EventFields> event = base::ReadJsonLine(line);
        ASSERT_TRUE(event) << line;
        Fields expected = c.fields;
        expected.emplace("schema", Type::kInteger);
        expected.emplace("time", Type::kText);
        expected.emplace("port", Type::kText);
        expected.emplace("event", Type::kText);
        Fields found;
        for (const auto& [key, value] : *event) {
            const std::optional<Type> type = TypeIn(line, key, value);
            EXPECT_TRUE(type) << key << " in " << line;
            // A value without a type has already failed above; its key is still entered, so that
            // it is not reported as missing too.
            found.emplace(key, type.value_or(Type::kText));
        }
        // Equal maps mean that no field is missing, none is extra and each has its type.
        EXPECT_EQ(found, expected) << line;
        EXPECT_EQ(event->at("port"), "COM3");
        EXPECT_EQ(event->at("event"), c.event);
    }
}

// A large upload's numbers come out as digits, never in exponent form.
TEST(JsonReport, LargeNumbersAreWholeDigits) {
    Captured captured;
    captured.Report().Progress(LargeUpload());
    const std::optional<EventFields> event = base::ReadJsonLine(captured.Lines().at(0));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->at("bytes"), "792535");
    EXPECT_EQ(event->at("total_bytes"), "1585070");
    // 11519.6 is rounded; cutting it off would give 11519.
    EXPECT_EQ(event->at("bytes_per_second"), "11520");
    EXPECT_EQ(event->at("seconds_left"), "68.8");

    Captured fast;
    UploadProgress progress = LargeUpload();
    // Seven digits before the point: a stream's default six significant digits would write
    // 1.58507e+06 here, and 1.23457e+06 for the seconds below.
    progress.bytesPerSecond = 1585070.4;
    progress.timeLeft = std::chrono::seconds(1234567);
    fast.Report().Progress(progress);
    const std::optional<EventFields> fastEvent = base::ReadJsonLine(fast.Lines().at(0));
    ASSERT_TRUE(fastEvent);
    EXPECT_EQ(fastEvent->at("bytes_per_second"), "1585070");
    EXPECT_EQ(fastEvent->at("seconds_left"), "1234567.0");
}

// "2026-12-15T16:09:29.042Z" as milliseconds since the epoch; nothing when it does not read.
std::optional<std::int64_t> MillisecondsOf(const std::string& time) {
    std::smatch parts;
    // The pattern fixes the number of digits, the point and the Z, but not the ranges: a month 13
    // would match.
    if (!std::regex_match(time, parts,
                          std::regex("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):"
                                     "([0-9]{2})\\.([0-9]{3})Z"))) {
        return std::nullopt;
    }
    std::tm utc{};
    // tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    utc.tm_year = std::stoi(parts[1]) - 1900;
    utc.tm_mon = std::stoi(parts[2]) - 1;
    utc.tm_mday = std::stoi(parts[3]);
    utc.tm_hour = std::stoi(parts[4]);
    utc.tm_min = std::stoi(parts[5]);
    utc.tm_sec = std::stoi(parts[6]);
    // timegm takes the fields as UTC, where mktime would shift them by the local zone. The seconds
    // are widened to 64 bits before the multiplication; ".042" then adds 42.
    return std::int64_t{::timegm(&utc)} * 1000 + std::stoi(parts[7]);
}

// Each event's time reads as UTC to the millisecond, is now, and goes forward event by event.
TEST(JsonReport, TimesReadAndGoForward) {
    Captured captured;
    // Cut to whole milliseconds like the times it is compared with: a finer bound could lie after
    // an event of the same millisecond.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const std::int64_t before = now();
    for (int second = 0; second < 5; ++second) {
        captured.Report().Programming(second); // only the first is written
        captured.Report().Speed(9600);
        // Four of these pauses lie between the first event and the last, which gives the 12 ms
        // expected at the end.
        std::this_thread::sleep_for(3ms);
    }
    const std::int64_t after = now();
    std::optional<std::int64_t> previous;
    const std::vector<std::string> lines = captured.Lines();
    // Five speed events and one programming event.
    ASSERT_EQ(lines.size(), 6U);
    for (const std::string& line : lines) {
        const std::optional<EventFields> event = base::ReadJsonLine(line);
        ASSERT_TRUE(event);
        const std::optional<std::int64_t> time = MillisecondsOf(event->at("time"));
        ASSERT_TRUE(time) << event->at("time");
        EXPECT_GE(*time, before);
        EXPECT_LE(*time, after);
        if (previous) {
            // Equal times are allowed, since two events can fall in the same millisecond.
            EXPECT_GE(*time, *previous) << line;
        }
        previous = time;
    }
    EXPECT_GE(*previous - *MillisecondsOf(base::ReadJsonLine(lines[0])->at("time")), 12);
}

// The final event tells what the report was told: the versions before and after with their
// numbers, and the exit status with its word, as an error event gives it too.
TEST(JsonReport, TheFinalEventTellsTheEnd) {
    // run tells the report everything but the end; the loop then calls Finished with status. An
    // empty before or after stands for a version that is not known at the end.
    struct Case {
        const char* name;
        std::function<void(JsonReport&)> run;
        int status;
        const char* outcome;
        const char* before;
        const char* beforeNumber;
        const char* after;
        const char* afterNumber;
    };
    const Case cases[] = {
        {"programmed",
         [](JsonReport& r) {
             r.Version("Ver 1.00.03", "NR-6174 Ver  2.00");
             r.Programmed("NR-6174 Ver  2.00");
         },
         status::kDone, "done", "Ver 1.00.03", "1.00.03", "NR-6174 Ver  2.00", "2.00"},
        {"programmed and read back",
         [](JsonReport& r) {
             r.Version("Ver 1.00.03", "NR-6174 Ver  2.00");
             r.Programmed("NR-6174 Ver  2.00");
             // What is read back replaces the version that Programmed gave, so after is the old
             // version again.
             r.Verified("Ver 1.00.03", false);
         },
         status::kVerifyFailed, "verify-failed", "Ver 1.00.03", "1.00.03", "Ver 1.00.03",
         "1.00.03"},
        {"programmed, nothing read back",
         [](JsonReport& r) {
             r.Version("Ver 1.00.03", "NR-6174 Ver  2.00");
             r.Programmed("NR-6174 Ver  2.00");
             // This error takes back the version that Programmed gave: after is expected empty,
             // not 2.00.
             r.Error(status::kVerifyFailed, "the device's version could not be read back");
         },
         status::kVerifyFailed, "verify-failed", "Ver 1.00.03", "1.00.03", "", ""},
        {"skipped",
         [](JsonReport& r) {
             r.Version("Ver 2.00", "NR-6174 Ver  2.00");
             // Nothing was programmed, yet after is filled: it is the version the device already
             // has.
             r.Skipped("Ver 2.00");
         },
         status::kDone, "done", "Ver 2.00", "2.00", "Ver 2.00", "2.00"},
        {"checked", [](JsonReport& r) { r.Version("Ver 1.00.03", "NR-6174 Ver  2.00"); },
         status::kDone, "done", "Ver 1.00.03", "1.00.03", "", ""},
        {"no answer", [](JsonReport& r) { r.Error(status::kNoAnswer, "機器が繋がっていません"); },
         status::kNoAnswer, "no-answer", "", "", "", ""},
        {"interrupted in the upload",
         [](JsonReport& r) {
             r.Version("Ver 1.00.03", "NR-6174 Ver  2.00");
             // before is kept from the check, but after stays empty because no Programmed
             // followed.
             r.Error(status::kInterrupted, "interrupted during the upload");
         },
         status::kInterrupted, "interrupted", "Ver 1.00.03", "1.00.03", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured captured;
        c.run(captured.Report());
        captured.Report().Finished(c.status);
        std::vector<EventFields> events;
        // The side-by-side parent, which writes each device's final event itself, reads the
        // same end from the device's other events.
        DeviceState parent;
        for (const std::string& line : captured.Lines()) {
            // value() throws on a line that does not read, which fails the test at once.
            events.push_back(base::ReadJsonLine(line).value());
            ApplyEvent(line, parent, nullptr);
        }
        // Finished was called last, so its event is the last line.
        const EventFields& end = events.back();
        EXPECT_EQ(parent.after, c.after);
        EXPECT_EQ(end.at("event"), "finished");
        EXPECT_EQ(end.at("status"), std::to_string(c.status));
        EXPECT_EQ(end.at("outcome"), c.outcome);
        EXPECT_EQ(end.at("before"), c.before);
        EXPECT_EQ(end.at("before_number"), c.beforeNumber);
        EXPECT_EQ(end.at("after"), c.after);
        EXPECT_EQ(end.at("after_number"), c.afterNumber);
        EXPECT_LT(std::stod(end.at("seconds")), 1.0);
        for (const EventFields& event : events) {
            // Only the runs that call Error have such an event; a failed Verified gives its
            // outcome in the final event alone.
            if (event.at("event") == "error") {
                EXPECT_EQ(event.at("outcome"), c.outcome);
            }
        }
    }
}

} // namespace
} // namespace nr::cli
