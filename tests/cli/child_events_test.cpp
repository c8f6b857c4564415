// What the side-by-side parent makes of the lines its devices' processes write: an event that
// reads is shown, anything else changes nothing and throws nothing.

#include "cli/side_by_side.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace nr::cli {
namespace {

// The text output of one device, kept in memory.
class Captured {
public:
    Captured()
        : out_(::open_memstream(&outText_, &outSize_)),
          err_(::open_memstream(&errText_, &errSize_)), report_("COM1", out_, err_, TextScreen{}) {}
    // The streams are closed before their buffers are freed: closing flushes, which may still
    // write to a buffer or move it. The buffers come from open_memstream, so free releases them
    // and not delete.
    ~Captured() {
        std::fclose(out_);
        std::fclose(err_);
        std::free(outText_);
        std::free(errText_);
    }
    // A copy would close the same streams and free the same buffers a second time.
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    TextReport& Report() { return report_; }
    // The buffer pointers and sizes are current only after a flush, and a later write may move a
    // buffer, so the text is returned as a copy. Whatever the order of writing, all of out_ comes
    // before all of err_.
    std::string Text() {
        std::fflush(out_);
        std::fflush(err_);
        return std::string(outText_, outSize_) + std::string(errText_, errSize_);
    }

private:
    // Members are initialized in this order: the buffer fields must be set before the streams
    // open, or their initializers would overwrite what open_memstream stored in them, and report_
    // comes last because it is given the open streams.
    char* outText_ = nullptr;
    std::size_t outSize_ = 0;
    char* errText_ = nullptr;
    std::size_t errSize_ = 0;
    std::FILE* out_;
    std::FILE* err_;
    TextReport report_;
};

TEST(ChildEvents, ALineThatDoesNotReadChangesNothing) {
    // Fields of the wrong kind, out of range or absent, then lines that are no complete object.
    // The long baud is beyond even 64 bits and 1e400 beyond a double; in the progress lines one
    // bad field is enough to drop the good ones beside it.
    const std::vector<std::string> lines = {
        R"({"event":"speed","baud":"fast"})",
        R"({"event":"speed","baud":"9600x"})",
        R"({"event":"speed","baud":99999999999999999999})",
        R"({"event":"speed","baud":""})",
        R"({"event":"speed"})",
        R"({"event":"progress","percent":50,"lines":1,"of":2,"bytes":10,"bytes_per_second":"x","total_bytes":20})",
        R"({"event":"progress","percent":50,"lines":1,"of":2,"bytes":10,"bytes_per_second":5,"total_bytes":1e400})",
        R"({"event":"progress","percent":50})",
        R"({"event":"error","status":"six","message":"the line failed"})",
        R"({"event":"error","message":"the line failed"})",
        R"({"event":"verified","version":"Ver 2.00","matches":"yes"})",
        R"({"event":"verified","version":"Ver 2.00"})",
        R"({"event":"speed","baud":9600)",
        "not an event",
        "",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // New for each line, so that a change made by one cannot hide behind another; "starting"
        // below is the stage a state has before any event.
        DeviceState state;
        Captured text;
        EXPECT_NO_THROW(ApplyEvent(line, state, &text.Report()));
        EXPECT_EQ(state.stage, "starting");
        EXPECT_EQ(state.message, "");
        EXPECT_EQ(text.Text(), "");
    }
}

TEST(ChildEvents, AnEventThatReadsIsShown) {
    struct Case {
        const char* line;
        const char* stage;
        const char* text; // a part of what the text output says
    };
    // The stage is compared whole, the text only in part. In the progress row 50 percent fills 10
    // of the bar's 20 places, 2.5 bytes per second shows as 3, and 4 seconds as 0:04.
    const std::vector<Case> cases = {
        {R"({"event":"speed","baud":9600})", "line speed 9600", "9600"},
        {R"({"event":"progress","percent":50,"lines":1,"of":2,"bytes":10,"bytes_per_second":2.5,"total_bytes":20,"seconds_left":4})",
         "[##########..........] 50%  1/2 lines  10/20 bytes  3 B/s  0:04 left", "50"},
        {R"({"event":"error","status":6,"message":"the line failed"})", "the line failed",
         "the line failed"},
        {R"({"event":"skipped","version":"Ver 2.00"})", "skipped",
         "the device already runs Ver 2.00: nothing was sent"},
        {R"({"event":"verified","version":"Ver 2.00","matches":true})", "verified",
         "verified: the device runs Ver 2.00"},
        {R"({"event":"verified","version":"Ver 1.00","matches":false})", "verify failed",
         "the device runs Ver 1.00, not the image's version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DeviceState state;
        Captured text;
        ApplyEvent(c.line, state, &text.Report());
        EXPECT_EQ(state.stage, c.stage);
        EXPECT_NE(text.Text().find(c.text), std::string::npos) << text.Text();
    }
}

// The events as a device's process writes them (JsonReport) are what the parent reads: the
// stage, the versions and the text output follow each one, and the device's own final event
// changes nothing.
TEST(ChildEvents, TheParentReadsWhatADeviceWrites) {
    char* written = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&written, &size);
    JsonReport device("COM1", out);
    struct Step {
        std::function<void()> write;
        const char* stage;
        const char* text; // a part of what the text output adds; nullptr: it adds nothing
    };
    // Exactly half way: 19000 of 38000 lines and 792535 of 1585070 bytes. The rate shows as
    // 1585070 without its fraction, and the half second left as 0:01, not 0:00.
    UploadProgress half{.position = 18999,
                        .lines = 19000,
                        .lineCount = 38000,
                        .bytesSent = 792535,
                        .totalBytes = 1585070,
                        .bytesPerSecond = 1585070.4,
                        .timeLeft = std::chrono::milliseconds(500)};
    // The steps share one state and run in order. Finished must stay after Error: it shows that
    // the final event keeps the error's message as the stage and adds no text.
    const Step steps[] = {
        {[&] { device.Opened("/dev/ttyUSB0"); }, "port opened", "port opened (/dev/ttyUSB0)"},
        {[&] { device.Speed(57600); }, "line speed 57600", "line speed 57600"},
        {[&] { device.Version("Ver 1.00.03", "NR-6174 Ver  2.00"); }, "device Ver 1.00.03",
         "device Ver 1.00.03, image NR-6174 Ver  2.00"},
        {[&] { device.Progress(half); }, "[##########..........] 50%  1585070 B/s  0:01 left",
         "792535/1585070 bytes  1585070 B/s"},
        {[&] { device.Programmed("NR-6174 Ver  2.00"); }, "programmed",
         "programmed: NR-6174 Ver  2.00"},
        {[&] { device.Error(6, "the line failed"); }, "the line failed", "the line failed"},
        {[&] { device.Finished(6); }, "the line failed", nullptr},
    };
    DeviceState state;
    Captured text;
    // How much of the device's output has been handed on; what lies beyond it after a flush is the
    // current step's line.
    std::size_t read = 0;
    for (const Step& step : steps) {
        step.write();
        std::fflush(out);
        // Each step must write exactly one line, since the whole slice is passed on as one event.
        // The pointer is read again every time because the stream may have moved its buffer.
        const std::string line(written + read, size - read);
        read = size;
        SCOPED_TRACE(line);
        const std::string before = text.Text();
        // The newline is cut off because the reader of lines takes it as no part of the object and
        // would refuse it.
        ApplyEvent(line.substr(0, line.size() - 1), state, &text.Report());
        EXPECT_EQ(state.stage, step.stage);
        if (step.text == nullptr) {
            EXPECT_EQ(text.Text(), before);
        } else {
            // Searching from the old length keeps an earlier step's text from passing for this
            // one's. This holds only while new text lands at the end of Text(): once err_ has
            // content, anything added to out_ is inserted before it.
            EXPECT_NE(text.Text().find(step.text, before.size()), std::string::npos) << text.Text();
        }
    }
    // The versions outlast the later error and final events. Version and Programmed carry the same
    // image text, so this does not tell which of them set the second one.
    EXPECT_EQ(state.before, "Ver 1.00.03");
    EXPECT_EQ(state.after, "NR-6174 Ver  2.00");
    std::fclose(out);
    std::free(written);
}

} // namespace
} // namespace nr::cli
