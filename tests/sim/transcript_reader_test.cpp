// Reading a transcript back: the tests' reader and the demo driver's watch. Both skip a line
// that is not an event (a line cut short, or one that something else wrote) and go on.
#include "drive/transcript_watch.h"
#include "sim/transcript_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace nr::sim {
namespace {

using namespace std::chrono_literals;
using nr::testing::TempDir;

const char* const kMalformed[] = {
    "",
    "{",
    "}",
    "not an event",
    R"({"t":0.5,"event":"image")",          // cut short
    R"({"t":0.5,"event":"image"}trailing)", // more after the object
    R"({"event":"ima)",                     // a text cut short
    R"({"event":"a\})",                     // its closing quote escaped
    R"({"event":"\uzzzz"})",                // not hex
    R"({"event":"\u00zz"})",                // not all hex
    R"({"event":"\u12"})",                  // too few digits
    R"({"event":"\u0100"})",                // beyond Latin-1
    R"({"t":})",                            // no value
    R"({"t"})",                             // no colon
    R"({t:1})",                             // a key without quotes
};

TEST(ParseEventLine, ReadsTheFieldsOfAnEvent) {
    const std::optional<Event> event =
        ParseEventLine(R"({"t":0.5,"event":"reply","text":"\r\nA\u0000\u00ff>","delivered":true})");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (Event{{"t", "0.5"},
                             {"event", "reply"},
                             {"text", std::string("\r\nA\0\xff>", 6)},
                             {"delivered", "true"}}));
}

TEST(ParseEventLine, GivesNothingForALineThatIsNoEvent) {
    for (const char* line : kMalformed) {
        EXPECT_EQ(ParseEventLine(line), std::nullopt) << line;
    }
}

// A transcript with every malformed line between two events.
std::string TranscriptText() {
    std::string text = "{\"t\":0.1,\"event\":\"start\"}\n";
    for (const char* line : kMalformed) {
        text += std::string(line) + "\n";
    }
    return text + "{\"t\":0.2,\"event\":\"image\",\"lines\":3}\n";
}

TEST(ReadEvents, SkipsLinesThatAreNoEvents) {
    TempDir dir;
    const std::vector<Event> events = ReadEvents(dir.Write("transcript.jsonl", TranscriptText()));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at("event"), "start");
    EXPECT_EQ(events[1].at("lines"), "3");
}

TEST(TranscriptWatch, NotesAnEventThatFollowsMalformedLines) {
    TempDir dir;
    const std::filesystem::path transcript = dir.Write("transcript.jsonl", "");
    const drive::TranscriptWatch watch(transcript, {"image"});
    std::ofstream(transcript, std::ios::binary | std::ios::app) << TranscriptText() << std::flush;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!watch.SeenAt("image") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(watch.SeenAt("image"));
    EXPECT_FALSE(watch.SeenAt("start")) << "not watched";
}

} // namespace
} // namespace nr::sim
