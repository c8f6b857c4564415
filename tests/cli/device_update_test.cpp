// The command's view of an update, in-process: DeviceUpdate on TComm over the recording serial
// platform, with a device that the test scripts, a wait that returns at once and time limits
// of zero where a case runs into one. Each case ends with the exit status and what the report
// was told; the end-to-end tests drive the real command against simulated devices.
#include "cli/device_update.h"
#include "cli/exit_status.h"
#include "cli/image.h"
#include "cli/report.h"
#include "comm/comm_errors.h"
#include "firmware/line_store.h"
#include "support/fake_serial.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/protocol.h"

#include <QCoreApplication>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nr::cli {
namespace {

using platform::RecordingPlatform;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kPassword = "secret";
const std::vector<std::string> kImage = {"S00600004844521B", "S107000001020304EE", "S9030000FC"};
constexpr const char* kImageVersion = "NR-6174 Ver  2.00";

// What the device is asked, as the update writes it.
const std::string kVersionRequest = update::VersionRequest(kPassword);
const std::string kUpdateRequest = update::UpdateRequest(kPassword);
const std::string kFirstLine = kImage.front() + "\r";
const std::string kImageEnd = kImage.back() + "\r" + std::string(update::kEndMark);

// Everything an update writes, up to the image's end.
std::string WholeUpdate() {
    std::string written = kVersionRequest + kUpdateRequest;
    for (const std::string& line : kImage) {
        written += line + "\r";
    }
    return written + std::string(update::kEndMark);
}

// What the device says.
std::string VersionReply(const std::string& version) {
    return "\r\nNR-6174:" + version + "\r\n>";
}
const std::string kRunsOld = VersionReply("Ver 1.00.03");
const std::string kRunsImage = VersionReply("Ver 2.00");
const std::string kRefused = "Err\r\n";
const std::string kLoader = "\r\nLOADER\r\n";
const std::string kProgram = "PROGRAM\r\n";
// Not a reply: the line goes away when the device is asked this.
const std::string kLineGoes = "(line goes)";

// The report's calls, one line each.
class RecordedReport final : public Report {
public:
    void Opened(const std::string& path) override { Note("Opened " + path); }
    void Speed(int baud) override { Note("Speed " + std::to_string(baud)); }
    void Version(const std::string& device, const std::string& image) override {
        Note("Version " + device + " / " + image);
    }
    void Loader() override { Note("Loader"); }
    // Progress and the wait while the device programs come many times: they are not noted.
    void Progress(const UploadProgress&) override {}
    void Programming(int) override {}
    void Programmed(const std::string& version) override { Note("Programmed " + version); }
    void Skipped(const std::string& deviceVersion) override { Note("Skipped " + deviceVersion); }
    void Verified(const std::string& deviceVersion, bool matches) override {
        Note("Verified " + deviceVersion + (matches ? " matches" : " differs"));
    }
    void Error(int status, const std::string& message) override {
        Note("Error " + std::to_string(status));
        error = message;
    }
    void Finished(int status) override { Note("Finished " + std::to_string(status)); }

    std::vector<std::string> calls;
    std::string error;

private:
    void Note(std::string call) { calls.push_back(std::move(call)); }
};

// A device on the recording platform: each request it has an answer for is answered once it has
// been written, as the port's receive notification brings bytes; asked one it has no answer for,
// it stays silent. A request answered with kLineGoes takes the line away instead.
class ScriptedDevice {
public:
    ScriptedDevice(RecordingPlatform& port, std::vector<std::pair<std::string, std::string>> script)
        : port_(port), script_(std::move(script)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Answer(); });
        poll_.start(0);
    }

private:
    void Answer() {
        const std::string written = port_.Written();
        while (next_ < script_.size()) {
            const auto& [request, answer] = script_[next_];
            const std::size_t at = written.find(request, seen_);
            if (at == std::string::npos) {
                return;
            }
            seen_ = at + request.size();
            ++next_;
            if (answer == kLineGoes) {
                port_.FailWaits();
                return;
            }
            port_.AddReadData(answer);
            port_.SetStatus({.InQueue = static_cast<std::uint32_t>(answer.size())});
            port_.PushEvent(platform::ev::kRxChar);
        }
    }

    RecordingPlatform& port_;
    std::vector<std::pair<std::string, std::string>> script_;
    std::size_t next_ = 0;
    std::size_t seen_ = 0;
    QTimer poll_;
};

// How one run is set up.
struct UpdateRun {
    std::vector<std::pair<std::string, std::string>> script;
    // The stop signal arrives once these bytes have been written ("" at once); none if null.
    const char* stopAfter = nullptr;
    bool check = false;
    bool verify = false;
    bool skipIfCurrent = false;
    // Zero to run into the limit.
    std::chrono::seconds loaderTimeout = update::kLoaderPatience;
    std::chrono::seconds programTimeout = update::kProgramPatience;
    std::chrono::milliseconds watchdog = update::kWatchdogInterval;
    // Each read-back try waits for its answer as long as the command's does; none to give up.
    std::chrono::milliseconds readBackPatience = update::ReadBackPace{}.tryPatience;
    // A platform operation that fails, and its errno.
    const char* failing = nullptr;
    int failingAt = 1;
    int failingError = EIO;
};

// The status of a run that the update never ended.
constexpr int kNeverEnded = -1;

struct Ended {
    int status;
    std::vector<std::string> calls;
    std::string error;
    std::string written;
};

Ended RunUpdate(const UpdateRun& run) {
    // COMn is the nth serial port: no link of the user's stands for it.
    const testing::TempDir config;
    const testing::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
    int argc = 1;
    char name[] = "nr-fwupdate-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    auto port = std::make_shared<RecordingPlatform>();
    if (run.failing != nullptr) {
        port->FailOn(run.failing, run.failingAt, run.failingError);
    }
    std::string text;
    for (const std::string& line : kImage) {
        text += line + "\r\n";
    }
    firmware::LineStore image;
    image.Assign(std::move(text));
    LoadedImage loaded;
    loaded.version = update::ShiftJisText(kImageVersion);
    Options options;
    options.ports = {"COM1"};
    options.speed = 57600;
    options.check = run.check;
    options.verify = run.verify;
    options.skipIfCurrent = run.skipIfCurrent;
    options.loaderTimeout = run.loaderTimeout;
    options.programTimeout = run.programTimeout;
    options.record = false;

    RecordedReport report;
    const auto stopSignal = [&] {
        return run.stopAfter != nullptr && port->Written().find(run.stopAfter) != std::string::npos
                   ? SIGINT
                   : 0;
    };
    DeviceUpdate update(options, update::ShiftJisText(kPassword), image, loaded, report,
                        {.platform = port,
                         .wait = [](int, const std::function<bool()>&) {},
                         .stopSignal = stopSignal,
                         .watchdog = run.watchdog,
                         .readBack = {.tryPatience = run.readBackPatience, .pause = {}}});
    ScriptedDevice device(*port, run.script);
    // The command's main tells the update of a signal as soon as the event loop sees it.
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, [&] {
        if (stopSignal() != 0) {
            signalWatch.stop();
            update.Interrupt();
        }
    });
    signalWatch.start(0);
    QTimer::singleShot(0, [&] { update.Start(); });
    // An update that never ends fails the case rather than the run.
    QTimer::singleShot(std::chrono::seconds(10), [] { QCoreApplication::exit(kNeverEnded); });
    const int status = application.exec() == kNeverEnded ? kNeverEnded : update.Status();
    return {status, report.calls, report.error, port->Written()};
}

const std::string kOpened = "Opened /dev/ttyS0";
const std::string kSpeed = "Speed 57600";
const std::string kVersions = "Version Ver 1.00.03 / NR-6174 Ver  2.00";

TEST(DeviceUpdate, AnUpdateThatTheDeviceTakesReportsEachPhaseAndEndsDone) {
    const Ended ended = RunUpdate({.script = {{kVersionRequest, kRunsOld},
                                              {kUpdateRequest, kLoader},
                                              {kImageEnd, kProgram}}});
    EXPECT_EQ(ended.status, status::kDone);
    EXPECT_THAT(ended.calls, ElementsAreArray({kOpened, kSpeed, kVersions, std::string("Loader"),
                                               std::string("Programmed NR-6174 Ver  2.00")}));
    EXPECT_EQ(ended.written, WholeUpdate());
}

// Each way a check or an update ends early: the status, the last thing reported before the
// error, and what the error says (the device's state included).
TEST(DeviceUpdate, AFailureInEachPhaseEndsWithItsStatusAndSaysWhatTheDeviceMayHold) {
    struct Case {
        const char* name;
        UpdateRun run;
        int status;
        std::string lastReported;
        std::string says;
    };
    const std::string lineGone =
        "the adapter or the line went away (errno 5, " + std::string(std::strerror(EIO)) + ") ";
    const Case cases[] = {
        {"open refused",
         {.script = {}, .failing = "Open", .failingError = EBUSY},
         status::kCannotOpen,
         "",
         "cannot open the port"},
        {"no answer",
         {.script = {}, .watchdog = std::chrono::milliseconds(0)},
         status::kNoAnswer,
         kOpened,
         "the device does not answer"},
        {"password refused",
         {.script = {{kVersionRequest, kRefused}, {kVersionRequest, kRefused}}},
         status::kWrongPassword,
         kOpened,
         "wrong password"},
        {"line gone in the check",
         {.script = {{kVersionRequest, kLineGoes}}},
         status::kLineFailed,
         kOpened,
         lineGone + "before the upload"},
        {"line gone awaiting LOADER",
         {.script = {{kVersionRequest, kRunsOld}, {kUpdateRequest, kLineGoes}}},
         status::kLineFailed,
         kVersions,
         lineGone + "after the update request"},
        {"line gone in the upload",
         {.script = {{kVersionRequest, kRunsOld}, {kUpdateRequest, kLoader}},
          .failing = "Write",
          .failingAt = 4},
         status::kLineFailed,
         "Loader",
         "during the upload after line 1 of 3"},
        {"line gone while programming",
         {.script = {{kVersionRequest, kRunsOld},
                     {kUpdateRequest, kLoader},
                     {kImageEnd, kLineGoes}}},
         status::kLineFailed,
         "Loader",
         lineGone + "after the whole image"},
        {"no LOADER in time",
         {.script = {{kVersionRequest, kRunsOld}}, .loaderTimeout = std::chrono::seconds(0)},
         status::kTimedOut,
         kVersions,
         "no LOADER within 0 s of the update request"},
        {"no PROGRAM in time",
         {.script = {{kVersionRequest, kRunsOld}, {kUpdateRequest, kLoader}},
          .programTimeout = std::chrono::seconds(0)},
         status::kTimedOut,
         "Loader",
         "no PROGRAM within 0 s of the image's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended ended = RunUpdate(c.run);
        EXPECT_EQ(ended.status, c.status);
        ASSERT_GE(ended.calls.size(), 1U);
        EXPECT_EQ(ended.calls.back(), "Error " + std::to_string(c.status));
        EXPECT_EQ(ended.calls.size() >= 2 ? ended.calls[ended.calls.size() - 2] : "",
                  c.lastReported);
        EXPECT_THAT(ended.error, HasSubstr(c.says));
    }
}

// A stop signal in each phase ends the command with the signal's status at once: nothing more
// is written after what brought it, except the upload's current line.
TEST(DeviceUpdate, AStopSignalInEachPhaseEndsWithTheSignalsStatusAndSendsNothingMore) {
    const std::vector<std::pair<std::string, std::string>> silentLoader = {
        {kVersionRequest, kRunsOld}};
    const std::vector<std::pair<std::string, std::string>> silentEnd = {{kVersionRequest, kRunsOld},
                                                                        {kUpdateRequest, kLoader}};
    struct Case {
        const char* stopAfter;
        std::vector<std::pair<std::string, std::string>> script;
        std::string says;
        std::string written;
    };
    const Case cases[] = {
        {"", {}, "before the upload: nothing more was sent", ""},
        {kVersionRequest.c_str(), {}, "before the upload: nothing more was sent", kVersionRequest},
        {kUpdateRequest.c_str(), silentLoader, "after the update request: no image line was sent",
         kVersionRequest + kUpdateRequest},
        {kFirstLine.c_str(), silentEnd, "during the upload after line 1 of 3",
         kVersionRequest + kUpdateRequest + kFirstLine},
        {kImageEnd.c_str(), silentEnd, "after the whole image was sent", WholeUpdate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Ended ended = RunUpdate({.script = c.script, .stopAfter = c.stopAfter});
        EXPECT_EQ(ended.status, status::kInterrupted);
        EXPECT_THAT(ended.error, HasSubstr(c.says));
        EXPECT_EQ(ended.written, c.written);
    }
}

TEST(DeviceUpdate, ACheckOrASkipSendsNothingButTheVersionRequest) {
    struct Case {
        const char* name;
        UpdateRun run;
        std::string last;
    };
    const Case cases[] = {
        {"check", {.script = {{kVersionRequest, kRunsOld}}, .check = true}, kVersions},
        {"skip",
         {.script = {{kVersionRequest, kRunsImage}}, .skipIfCurrent = true},
         "Skipped Ver 2.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended ended = RunUpdate(c.run);
        EXPECT_EQ(ended.status, status::kDone);
        EXPECT_EQ(ended.calls.back(), c.last);
        EXPECT_EQ(ended.written, kVersionRequest);
    }
    // A device that runs another version is updated all the same.
    const Ended updated = RunUpdate(
        {.script = {{kVersionRequest, kRunsOld}, {kUpdateRequest, kLoader}, {kImageEnd, kProgram}},
         .skipIfCurrent = true});
    EXPECT_EQ(updated.status, status::kDone);
    EXPECT_EQ(updated.calls.back(), "Programmed NR-6174 Ver  2.00");
}

// After PROGRAM the version is asked again, on the port opened anew, and nothing else is sent;
// what it answers, or that it never answers, is the verdict.
TEST(DeviceUpdate, VerifyReadsTheVersionBackAndEndsByIt) {
    const std::vector<std::pair<std::string, std::string>> update = {
        {kVersionRequest, kRunsOld}, {kUpdateRequest, kLoader}, {kImageEnd, kProgram}};
    // Long enough for an answer that comes at once: no case waits for it.
    const std::chrono::milliseconds kPatient = update::ReadBackPace{}.tryPatience;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> readBack;
        std::chrono::milliseconds patience;
        // Version requests after the image's end: one a try, two where the first is refused.
        int requests;
        int status;
        std::string last;
        std::string says;
    };
    const Case cases[] = {
        {"runs the image",
         {{kVersionRequest, kRunsImage}},
         kPatient,
         1,
         status::kDone,
         "Verified Ver 2.00 matches",
         ""},
        {"runs another",
         {{kVersionRequest, kRunsOld}},
         kPatient,
         1,
         status::kVerifyFailed,
         "Error 9",
         "the device runs Ver 1.00.03, not the image's NR-6174 Ver  2.00"},
        {"answers no try",
         {},
         std::chrono::milliseconds(0),
         update::VersionReadBack::kTries,
         status::kVerifyFailed,
         "Error 9",
         "the device's version could not be read back after it programmed (no answer)"},
        {"refuses the password",
         {{kVersionRequest, kRefused},
          {kVersionRequest, kRefused},
          {kVersionRequest, kRefused},
          {kVersionRequest, kRefused},
          {kVersionRequest, kRefused},
          {kVersionRequest, kRefused}},
         kPatient,
         2 * update::VersionReadBack::kTries,
         status::kVerifyFailed,
         "Error 9",
         "(password refused)"},
        {"loses the line in each try",
         {{kVersionRequest, kLineGoes}},
         kPatient,
         update::VersionReadBack::kTries,
         status::kVerifyFailed,
         "Error 9",
         "(" + std::string(comm::ECommReadWriteError(EIO).what()) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRun run{.script = update, .verify = true, .readBackPatience = c.patience};
        run.script.insert(run.script.end(), c.readBack.begin(), c.readBack.end());
        const Ended ended = RunUpdate(run);
        EXPECT_EQ(ended.status, c.status);
        EXPECT_EQ(ended.calls.back(), c.last);
        EXPECT_THAT(ended.error, HasSubstr(c.says));
        // Only version requests after the image's end.
        const std::string after =
            ended.written.substr(ended.written.find(kImageEnd) + kImageEnd.size());
        std::string requests;
        for (int k = 0; k < c.requests; ++k) {
            requests += kVersionRequest;
        }
        EXPECT_EQ(after, requests);
    }
}

} // namespace
} // namespace nr::cli
