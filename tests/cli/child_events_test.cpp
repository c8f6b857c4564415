// What the side-by-side parent makes of the lines its devices' processes write: an event that
// reads is shown, anything else changes nothing and throws nothing.

#include "cli/side_by_side.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
    ~Captured() {
        std::fclose(out_);
        std::fclose(err_);
        std::free(outText_);
        std::free(errText_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    TextReport& Report() { return report_; }
    std::string Text() {
        std::fflush(out_);
        std::fflush(err_);
        return std::string(outText_, outSize_) + std::string(errText_, errSize_);
    }

private:
    char* outText_ = nullptr;
    std::size_t outSize_ = 0;
    char* errText_ = nullptr;
    std::size_t errSize_ = 0;
    std::FILE* out_;
    std::FILE* err_;
    TextReport report_;
};

TEST(ChildEvents, ALineThatDoesNotReadChangesNothing) {
    const std::vector<std::string> lines = {
        R"({"event":"speed","baud":"fast"})",
        R"({"event":"speed","baud":"9600x"})",
        R"({"event":"speed","baud":99999999999999999999})",
        R"({"event":"speed","baud":""})",
        R"({"event":"speed"})",
        R"({"event":"progress","percent":50,"lines":1,"of":2,"bytes":10,"bytesPerSecond":"x","totalBytes":20})",
        R"({"event":"progress","percent":50,"lines":1,"of":2,"bytes":10,"bytesPerSecond":5,"totalBytes":1e400})",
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
    const std::vector<Case> cases = {
        {R"({"event":"speed","baud":9600})", "line speed 9600", "9600"},
        {R"({"event":"progress","percent":50,"lines":1,"of":2,"bytes":10,"bytesPerSecond":2.5,"totalBytes":20,"secondsLeft":4})",
         "", "50"},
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
        if (*c.stage != '\0') {
            EXPECT_EQ(state.stage, c.stage);
        } else {
            EXPECT_NE(state.stage, "starting");
        }
        EXPECT_NE(text.Text().find(c.text), std::string::npos) << text.Text();
    }
}

} // namespace
} // namespace nr::cli
