// UpdateSession against a recording view and TComm on the recording serial platform: what the
// screens are told and what goes over the line, in one timeline. The session talks to the view
// through RecordingView, as the window does, so every timeline also shows that it passes each call
// on unchanged; its records are kept in the rig.

#include "update/update_session.h"

#include "comm/comm.h"
#include "firmware/line_store.h"
#include "support/fake_serial.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/protocol.h"
#include "update/recording_view.h"
#include "update/update_view.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nr::update {
namespace {

using comm::ECommReadWriteError;
using comm::TComm;
using platform::RecordingPlatform;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Entries = std::vector<std::string>;

constexpr const char* kVersionRequest = "*secret#VER\r\n";
constexpr const char* kUpdateRequest = "*secret#UPDATE\r";
constexpr const char* kReply = "\r\nNR-6174:Ver 1.00.03\r\n>";
// No fixed rate: the check searches.
constexpr std::optional<std::int32_t> kSearch;

// One ordered record of what the view was told and of the line events that matter here: the
// port opening and closing, the line's rate changing, and each write with its bytes ("write
// failed" when the platform refused it). Line events are collected from the platform's record
// whenever the view is called and when the test takes the timeline.
class Timeline {
public:
    explicit Timeline(const RecordingPlatform& fake) : fake_(fake) {}

    void Note(std::string entry) {
        CollectLineEvents();
        entries_.push_back(std::move(entry));
    }

    // What happened since the last call.
    Entries Take() {
        CollectLineEvents();
        return std::exchange(entries_, {});
    }

private:
    void CollectLineEvents() {
        const Entries calls = fake_.Calls();
        const std::vector<platform::Dcb> states = fake_.StatesSet();
        const std::string written = fake_.Written();
        for (; callsSeen_ < calls.size(); ++callsSeen_) {
            const std::string& call = calls[callsSeen_];
            if (call.starts_with("Open") || call == "Close") {
                entries_.push_back(call);
            } else if (call.starts_with("SetState")) {
                const std::uint32_t rate = states.at(statesSeen_++).BaudRate;
                if (rate != lineRate_) {
                    lineRate_ = rate;
                    entries_.push_back("line at " + std::to_string(rate));
                }
            } else if (call.starts_with("Write ")) {
                // Refused writes add no bytes, so a write with fewer bytes left than it asked
                // for is the refused one.
                const std::size_t count = std::stoul(call.substr(6));
                if (written.size() - writtenSeen_ < count) {
                    entries_.emplace_back("write failed");
                } else {
                    entries_.push_back("write " + written.substr(writtenSeen_, count));
                    writtenSeen_ += count;
                }
            }
        }
    }

    const RecordingPlatform& fake_;
    Entries entries_;
    std::size_t callsSeen_ = 0;
    std::size_t statesSeen_ = 0;
    std::size_t writtenSeen_ = 0;
    std::uint32_t lineRate_ = 0;
};

// The window's part: screens and timers noted in the timeline, and a wait that returns at once
// after running the test's hook.
class FakeView final : public UpdateView {
public:
    explicit FakeView(Timeline& timeline) : timeline_(timeline) {}

    void ShowCheckStarted(const ShiftJisText& fileVersion, const UpdateSettings&) override {
        timeline_.Note("ShowCheckStarted " + fileVersion.Bytes());
    }
    void ShowPortOpened(const std::string& path) override {
        timeline_.Note("ShowPortOpened " + path);
    }
    void ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) override {
        timeline_.Note(cause ? "ShowOpenFailure at " + cause->path : "ShowOpenFailure");
    }
    void ShowCheckWriteFailed(int error) override {
        timeline_.Note("ShowCheckWriteFailed " + std::to_string(error));
    }
    void ShowNotConnected() override { timeline_.Note("ShowNotConnected"); }
    void ShowCheckLineFailed() override { timeline_.Note("ShowCheckLineFailed"); }
    void SetWrongPasswordMessage() override { timeline_.Note("SetWrongPasswordMessage"); }
    void KeepSpeed(std::int32_t baud) override {
        keptSpeed = baud;
        timeline_.Note("KeepSpeed " + std::to_string(baud));
    }
    void ShowSpeedFound(std::int32_t baud) override {
        timeline_.Note("ShowSpeedFound " + std::to_string(baud));
    }
    void ShowConnected(const ShiftJisText& deviceVersion) override {
        ++connectedShown;
        timeline_.Note("ShowConnected " + deviceVersion.Bytes());
    }
    void ShowTransferRequested() override { timeline_.Note("ShowTransferRequested"); }
    void ShowLoaderReady() override { timeline_.Note("ShowLoaderReady"); }
    void ShowUploadStarted(int lineCount) override {
        timeline_.Note("ShowUploadStarted " + std::to_string(lineCount));
    }
    void ShowUploadProgress(const UploadProgress& progress) override {
        timeline_.Note("ShowUploadProgress " + std::to_string(progress.position));
        progressShown.push_back(progress);
    }
    void ShowAllLinesWritten() override { timeline_.Note("ShowAllLinesWritten"); }
    void ShowGivenUp(const GivenUp& end) override {
        givenUp.push_back(end);
        timeline_.Note("ShowGivenUp " + std::string(OutcomeWord(end.outcome)));
    }
    void KeepPainting() override {
        ++paintsKept;
        if (onPaint) {
            onPaint();
        }
    }
    void ShowFinished() override { timeline_.Note("ShowFinished"); }

    void StartSpeedSearch() override {
        searchRunning = true;
        timeline_.Note("StartSpeedSearch");
    }
    void StopSpeedSearch() override {
        searchRunning = false;
        timeline_.Note("StopSpeedSearch");
    }
    void StartWatchdog() override {
        watchdogRunning = true;
        timeline_.Note("StartWatchdog");
    }
    void StopWatchdog() override {
        watchdogRunning = false;
        timeline_.Note("StopWatchdog");
    }
    // Kept, not noted: the window sets none, and its timelines do not show it.
    void StartTimeLimit(std::chrono::milliseconds limit) override { timeLimit = limit; }
    void StopTimeLimit() override { timeLimit.reset(); }

    void Delay(int ms) override {
        timeline_.Note("Delay " + std::to_string(ms));
        if (onDelay) {
            onDelay(ms);
        }
    }

    std::optional<std::int32_t> keptSpeed;
    bool searchRunning = false;
    bool watchdogRunning = false;
    int connectedShown = 0;
    int paintsKept = 0;
    std::optional<std::chrono::milliseconds> timeLimit;
    std::vector<UploadProgress> progressShown;
    std::vector<GivenUp> givenUp;
    std::function<void(int)> onDelay;
    std::function<void()> onPaint;

private:
    Timeline& timeline_;
};

// The firmware image used by the transfer tests.
const Entries kImage = {"S00600004844521B", "S107000001020304EE", "S9030000FC"};

// A line store holding lines.
firmware::LineStore StoreOf(const Entries& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    firmware::LineStore store;
    store.Assign(std::move(text));
    return store;
}

// A session with its view, its port on the recording platform and its image.
struct Rig {
    explicit Rig(const Entries& imageLines = kImage) : image(StoreOf(imageLines)) {}

    void StartCheck(std::uint8_t comNumber, std::optional<std::int32_t> speed) {
        settings.comNumber = comNumber;
        settings.speed = speed;
        session.StartCheck(settings);
    }

    // The device's bytes, read by the session as the receive notification does.
    void Receive(const std::string& bytes) {
        fake->AddReadData(bytes);
        session.Receive(static_cast<std::uint16_t>(bytes.size()));
    }

    // A check answered at once; the timeline starts empty after it.
    void Connect() {
        StartCheck(1, kSearch);
        Receive(kReply);
        ASSERT_EQ(session.UpdateState(), UpdateStateCode::usConnected);
        timeline.Take();
    }

    // COMn is the nth serial port: no link of the user's stands for it.
    const testing::TempDir config;
    const testing::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
    std::shared_ptr<RecordingPlatform> fake = std::make_shared<RecordingPlatform>();
    TComm comm{nullptr, fake};
    Timeline timeline{*fake};
    FakeView view{timeline};
    firmware::LineStore image;
    ShiftJisText fileVersion{"1.02"};
    UpdateSettings settings{.password = ShiftJisText("secret")};
    std::vector<UpdateRecord> records;
    RecordingView recorder{view, "window", [this](const UpdateRecord& record) {
                               records.push_back(record);
                           }};
    UpdateSession session{recorder, comm, image, fileVersion};
};

TEST(StartCheck, WatchdogThenOpenThenWaitThenRateThenRequest) {
    struct Case {
        std::optional<std::int32_t> speed;
        Entries timeline;
    };
    const Case cases[] = {
        {kSearch,
         {"ShowCheckStarted 1.02", "StartWatchdog", "Open COM1", "line at 9600",
          "ShowPortOpened /dev/ttyS0", "Delay 1000", "line at 57600", "StartSpeedSearch",
          std::string("write ") + kVersionRequest}},
        {38400,
         {"ShowCheckStarted 1.02", "StartWatchdog", "Open COM1", "line at 9600",
          "ShowPortOpened /dev/ttyS0", "Delay 1000", "line at 38400",
          std::string("write ") + kVersionRequest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed.value_or(0));
        Rig rig;
        rig.StartCheck(1, c.speed);
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(c.timeline));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
        EXPECT_TRUE(rig.view.watchdogRunning);
    }
}

TEST(StartCheck, TheSettingsChooseThePortTheRateAndTheSearch) {
    struct Case {
        std::uint8_t comNumber;
        std::optional<std::int32_t> speed;
        const char* open;
        std::int32_t rate;
        bool search;
    };
    const Case cases[] = {
        {3, kSearch, "Open COM3", 57600, true},
        {44, 9600, "Open COM44", 9600, false},
        {12, 19200, "Open COM12", 19200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        Rig rig;
        rig.StartCheck(c.comNumber, c.speed);
        EXPECT_THAT(rig.fake->Calls(), Contains(c.open));
        EXPECT_EQ(rig.comm.BaudRate(), c.rate);
        EXPECT_EQ(rig.fake->LineState().BaudRate, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(rig.view.searchRunning, c.search);
        EXPECT_EQ(rig.fake->Written(), kVersionRequest);
    }
}

// A failed open is shown with its cause; a failed request's write with its errno.
TEST(StartCheck, AFailureToOpenOrToSendCallsTheCheckOffAndUndoesNothingElse) {
    struct Case {
        const char* failing;
        Entries timeline;
        bool portOpen;
        bool searchRunning;
    };
    const Case cases[] = {
        {"Open",
         {"ShowCheckStarted 1.02", "StartWatchdog", "Open COM1", "StopWatchdog",
          "ShowOpenFailure at /dev/fake"},
         false,
         false},
        {"Write",
         {"ShowCheckStarted 1.02", "StartWatchdog", "Open COM1", "line at 9600",
          "ShowPortOpened /dev/ttyS0", "Delay 1000", "line at 57600", "StartSpeedSearch",
          "write failed", "StopWatchdog", "ShowCheckWriteFailed " + std::to_string(ETIMEDOUT)},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Rig rig;
        // A write that the device did not take in time: the line is still there.
        rig.fake->FailOn(c.failing, 1, c.failing == std::string("Write") ? ETIMEDOUT : EIO);
        rig.StartCheck(1, kSearch);
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(c.timeline));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
        EXPECT_FALSE(rig.view.watchdogRunning);
        EXPECT_EQ(rig.comm.IsOpen(), c.portOpen);
        EXPECT_EQ(rig.view.searchRunning, c.searchRunning);
    }
}

// What the session does not know of ends the check as a port that cannot be opened, and still
// reaches the caller's error report.
TEST(StartCheck, AnUnknownFailureCallsTheCheckOffAndIsPassedOn) {
    Rig rig;
    rig.view.onDelay = [](int) {
        throw std::runtime_error("unknown");
    };
    EXPECT_THROW(rig.StartCheck(1, kSearch), std::runtime_error);
    const Entries timeline = rig.timeline.Take();
    ASSERT_FALSE(timeline.empty());
    EXPECT_EQ(timeline.back(), "ShowOpenFailure");
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
    EXPECT_FALSE(rig.view.watchdogRunning);
}

// The watchdog only says so: the check stays armed and the port open. A new check keeps it when the
// same port is chosen and moves to another one when it is not; either way the retry count restarts
// and text left from the first attempt still counts.
TEST(StartCheck, ASecondCheckKeepsThePortOnTheSameNumberAndMovesToAnotherNumber) {
    struct Case {
        std::uint8_t secondPort;
        Entries timeline;
    };
    const std::string request = std::string("write ") + kVersionRequest;
    const Case cases[] = {
        {1, {"ShowCheckStarted 1.02", "StartWatchdog", "Delay 1000", request}},
        {2,
         {"ShowCheckStarted 1.02", "Close", "StartWatchdog", "Open COM2",
          "ShowPortOpened /dev/ttyS1", "Delay 1000", request}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.secondPort});
        Rig rig;
        rig.StartCheck(1, 9600);
        rig.Receive("Err\r\n");
        rig.Receive("NR-6174:Ver 1.0");
        ASSERT_EQ(rig.session.RetryCount(), 1);
        rig.timeline.Take();
        rig.session.NoAnswerInTime();
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray({"StopWatchdog", "ShowNotConnected"}));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
        EXPECT_TRUE(rig.comm.IsOpen());

        rig.StartCheck(c.secondPort, 9600);
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(c.timeline));
        EXPECT_EQ(rig.session.RetryCount(), 0);
        EXPECT_EQ(rig.session.ReceiveBuffer(), "NR-6174:Ver 1.0");
        rig.Receive("0.03\r\n>");
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usConnected);
        EXPECT_EQ(rig.session.DeviceVersion(), "Ver 1.00.03");
    }
}

TEST(NextSearchRate, SearchGoesTo9600Then38400WithAFreshBufferAndARequestEachStep) {
    struct Step {
        std::uint32_t rate;
        bool searchRestarted;
    };
    Rig rig;
    rig.StartCheck(1, kSearch);
    rig.timeline.Take();
    for (const Step& step : {Step{9600, true}, Step{38400, false}}) {
        SCOPED_TRACE(step.rate);
        rig.Receive("noise");
        ASSERT_EQ(rig.session.ReceiveBuffer(), "noise");
        rig.session.NextSearchRate();
        Entries expected = {"StopSpeedSearch", "line at " + std::to_string(step.rate)};
        if (step.searchRestarted) {
            expected.emplace_back("StartSpeedSearch");
        }
        expected.push_back(std::string("write ") + kVersionRequest);
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(expected));
        EXPECT_EQ(rig.view.searchRunning, step.searchRestarted);
        EXPECT_EQ(rig.session.ReceiveBuffer(), "");
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
    }
}

TEST(VersionReply, IsAcceptedOnceItsPiecesAreJoined) {
    struct Case {
        const char* name;
        Entries chunks;
    };
    const Case cases[] = {
        {"whole", {kReply}},
        {"first two characters alone", {"\r\n", "NR-6174:Ver 1.00.03\r\n>"}},
        {"prompt last", {"\r\nNR-6174:Ver 1.00.03\r\n", ">"}},
        {"six characters after Ver first", {"\r\nNR-6174:Ver 1.00", ".03\r\n>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.StartCheck(1, kSearch);
        rig.timeline.Take();
        for (std::size_t k = 0; k + 1 < c.chunks.size(); ++k) {
            rig.Receive(c.chunks[k]);
            EXPECT_THAT(rig.timeline.Take(), IsEmpty());
            EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
        }
        rig.Receive(c.chunks.back());
        EXPECT_THAT(rig.timeline.Take(),
                    ElementsAreArray({"StopWatchdog", "StopSpeedSearch", "ShowSpeedFound 57600",
                                      "ShowConnected Ver 1.00.03"}));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usConnected);
        EXPECT_EQ(rig.session.DeviceVersion(), "Ver 1.00.03");
        EXPECT_EQ(rig.session.ReceiveBuffer(), "");
        EXPECT_FALSE(rig.view.watchdogRunning);
        EXPECT_FALSE(rig.view.searchRunning);
    }
}

TEST(VersionReply, ErrOutweighsACompleteReplyAndIsGivenOneResend) {
    Rig rig;
    rig.StartCheck(1, kSearch);
    rig.timeline.Take();
    rig.Receive("ABC:Ver 2.10\r\n>Err");
    EXPECT_THAT(rig.timeline.Take(), ElementsAreArray({std::string("write ") + kVersionRequest}));
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
    EXPECT_EQ(rig.session.RetryCount(), 1);
    EXPECT_EQ(rig.session.ReceiveBuffer(), "");

    rig.Receive("ABC:Ver 2.10\r\n>");
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usConnected);
    EXPECT_EQ(rig.session.DeviceVersion(), "Ver 2.10");
    EXPECT_EQ(rig.session.RetryCount(), 1);
}

TEST(VersionReply, ASecondErrClosesThePortAndKeepsTheRateInUseForTheNextCheck) {
    Rig rig;
    rig.StartCheck(1, kSearch);
    rig.session.NextSearchRate(); // the device answers at 9600
    rig.Receive("Err\r\n");
    rig.timeline.Take();
    rig.Receive("\r\nErr\r\n");
    // The timers stop before the close, during which the window paints and runs its timers.
    EXPECT_THAT(rig.timeline.Take(),
                ElementsAreArray({"StopSpeedSearch", "StopWatchdog", "Close",
                                  "SetWrongPasswordMessage", "KeepSpeed 9600"}));
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
    EXPECT_EQ(rig.session.RetryCount(), 0);
    EXPECT_EQ(rig.session.ReceiveBuffer(), "");
    EXPECT_FALSE(rig.comm.IsOpen());
    EXPECT_FALSE(rig.view.searchRunning);
    EXPECT_FALSE(rig.view.watchdogRunning);

    rig.StartCheck(1, rig.view.keptSpeed); // with the rate that the refusal kept
    EXPECT_FALSE(rig.view.searchRunning);
    EXPECT_EQ(rig.fake->LineState().BaudRate, 9600u);
}

// Text that arrives while no check is in progress is kept for later but not looked at.
TEST(VersionReply, TextReceivedWhileIdleIsStoredAndCountsInTheNextCheck) {
    Rig rig;
    rig.comm.Connect();
    rig.timeline.Take();
    rig.Receive("ABC:Ver 2.10");
    EXPECT_THAT(rig.timeline.Take(), IsEmpty());
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
    EXPECT_EQ(rig.session.ReceiveBuffer(), "ABC:Ver 2.10");

    rig.StartCheck(1, 9600);
    rig.Receive("\r\n>");
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usConnected);
    EXPECT_EQ(rig.session.DeviceVersion(), "Ver 2.10");
}

TEST(RequestTransfer, SendsTheUpdateRequestAndWaitsForTheLoader) {
    Rig rig;
    rig.Connect();
    rig.session.RequestTransfer();
    EXPECT_THAT(
        rig.timeline.Take(),
        ElementsAreArray(Entries{"ShowTransferRequested", std::string("write ") + kUpdateRequest}));
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usAwaitLoader);
}

TEST(Upload, StartsWhenTheLoaderHasAnnouncedItselfAfterTheButton) {
    const Entries upload = {"ShowLoaderReady",
                            "Delay 500",
                            "ShowUploadStarted 3",
                            "Delay 1000",
                            "write S00600004844521B\r",
                            "ShowUploadProgress 0",
                            "write S107000001020304EE\r",
                            "ShowUploadProgress 1",
                            "write S9030000FC\r",
                            "ShowUploadProgress 2",
                            "write \r",
                            "ShowUploadProgress 3",
                            "ShowAllLinesWritten"};
    struct Case {
        const char* name;
        Entries beforeButton; // received while connected
        Entries afterButton;
    };
    const Case cases[] = {
        {"whole", {}, {"\r\nLOADER\r\n"}},
        {"split", {}, {"\r\nLOA", "DER\r\n"}},
        {"before the button, unread till then", {"Err\r\n", "\r\nLOADER\r\n"}, {">"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Connect();
        for (const std::string& chunk : c.beforeButton) {
            rig.Receive(chunk);
        }
        EXPECT_THAT(rig.timeline.Take(), IsEmpty());
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usConnected);
        rig.session.RequestTransfer();
        rig.timeline.Take();
        for (std::size_t k = 0; k + 1 < c.afterButton.size(); ++k) {
            rig.Receive(c.afterButton[k]);
            EXPECT_THAT(rig.timeline.Take(), IsEmpty());
        }
        rig.Receive(c.afterButton.back());
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(upload));
        EXPECT_EQ(rig.session.ReceiveBuffer(), "");
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usAwaitProgram);
    }
}

TEST(Upload, AnEmptyImageSendsTheEndMarkAlone) {
    Rig rig(Entries{});
    rig.Connect();
    rig.session.RequestTransfer();
    rig.timeline.Take();
    rig.Receive("LOADER");
    EXPECT_THAT(
        rig.timeline.Take(),
        ElementsAreArray({"ShowLoaderReady", "Delay 500", "ShowUploadStarted 0", "Delay 1000",
                          "write \r", "ShowUploadProgress 0", "ShowAllLinesWritten"}));
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usAwaitProgram);
}

TEST(Upload, ProgramFinishesAndRepeatedTextRepeatsTheFinishWithoutSending) {
    Rig rig;
    rig.Connect();
    rig.session.RequestTransfer();
    rig.Receive("LOADER\r\n");
    rig.timeline.Take();
    rig.Receive("PRO");
    EXPECT_THAT(rig.timeline.Take(), IsEmpty());
    for (const char* chunk : {"GRAM\r\n", "\r\n>"}) {
        rig.Receive(chunk);
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray({"ShowFinished"})) << chunk;
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usAwaitProgram);
    }
}

// The recording platform runs a write's wait hook once for its wait for room and once for the
// write itself, as a device that holds the line would.
TEST(Upload, TheWindowPaintsWhileTheUploadsWritesWaitAndOnlyThen) {
    Rig rig;
    rig.Connect();
    rig.session.RequestTransfer();
    EXPECT_EQ(rig.view.paintsKept, 0) << "the request's write runs no event loop";
    rig.Receive("LOADER");
    EXPECT_EQ(rig.view.paintsKept, 3 * 4) << "4 writes: their two waits, then after each line";
    EXPECT_FALSE(rig.comm.OnWriteWait) << "later writes run no event loop";
}

// What reached the line by each view call can be no more than the bytes written by then, nor
// more than the line could carry at its rate (57600 bit/s, 10 bits a character) since the first.
void ExpectNoFasterThanTheLine(const std::vector<UploadProgress>& shown) {
    constexpr std::chrono::nanoseconds kCharacter(173611);
    std::int64_t written = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        written += i < kImage.size() ? static_cast<std::int64_t>(kImage[i].size()) + 1 : 1;
        EXPECT_LE(shown[i].bytesSent, written);
        EXPECT_LE(shown[i].lines, std::min(static_cast<int>(i) + 1, 3));
        EXPECT_LE(shown[i].bytesPerSecond, 1e9 / kCharacter.count());
        EXPECT_EQ(shown[i].timeLeft, (shown[i].totalBytes - shown[i].bytesSent) * kCharacter);
    }
}

// A whole update tells the view each step as it happens, and each line's progress as far as it
// has reached the line; PROGRAM says that every byte has arrived.
TEST(Upload, TheViewIsToldEachStepInOrderAndOnlyWhatReachedTheLine) {
    Rig rig;
    rig.StartCheck(1, kSearch);
    rig.Receive(kReply);
    rig.session.RequestTransfer();
    rig.Receive("LOADER\r\n");
    rig.Receive("PROGRAM\r\n");
    Entries shown;
    for (const std::string& entry : rig.timeline.Take()) {
        if (entry.starts_with("Show")) {
            shown.push_back(entry);
        }
    }
    EXPECT_THAT(shown, ElementsAreArray(
                           {"ShowCheckStarted 1.02", "ShowPortOpened /dev/ttyS0",
                            "ShowSpeedFound 57600", "ShowConnected Ver 1.00.03",
                            "ShowTransferRequested", "ShowLoaderReady", "ShowUploadStarted 3",
                            "ShowUploadProgress 0", "ShowUploadProgress 1", "ShowUploadProgress 2",
                            "ShowUploadProgress 3", "ShowAllLinesWritten", "ShowFinished"}));
    const std::vector<UploadProgress>& progress = rig.view.progressShown;
    ASSERT_EQ(progress.size(), 4U);
    const std::int64_t total = 17 + 19 + 11 + 1;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].position, static_cast<int>(i));
        EXPECT_EQ(progress[i].lineCount, 3);
        EXPECT_EQ(progress[i].totalBytes, total);
    }
    ExpectNoFasterThanTheLine(progress);
    const UploadProgress programmed = rig.session.Progress();
    EXPECT_EQ(programmed.bytesSent, total);
    EXPECT_EQ(programmed.lines, 3);
    EXPECT_EQ(programmed.timeLeft, std::chrono::nanoseconds(0));
}

// A write that fails stops the upload at its line; the error leaves the receive handler. The
// device is then still awaited in its loader: "PROGRAM" does nothing and a new "LOADER" sends
// the whole image again.
TEST(Upload, AFailedWriteStopsItAtThatLineAndLeavesTheLoaderAwaited) {
    struct Case {
        int failingWrite;
        Entries sentBeforeFailure;
    };
    const Case cases[] = {
        {1, {}},
        {2, {"write S00600004844521B\r", "ShowUploadProgress 0"}},
        {4,
         {"write S00600004844521B\r", "ShowUploadProgress 0", "write S107000001020304EE\r",
          "ShowUploadProgress 1", "write S9030000FC\r", "ShowUploadProgress 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingWrite);
        Rig rig;
        rig.Connect();
        rig.session.RequestTransfer();
        rig.timeline.Take();
        rig.fake->FailOn("Write", c.failingWrite);
        EXPECT_THROW(rig.Receive("LOADER"), ECommReadWriteError);

        Entries expected = {"ShowLoaderReady", "Delay 500", "ShowUploadStarted 3", "Delay 1000"};
        expected.insert(expected.end(), c.sentBeforeFailure.begin(), c.sentBeforeFailure.end());
        expected.emplace_back("write failed");
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(expected));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usAwaitLoader);
        // The progress stops short of the whole: at most the lines before the cut.
        const std::vector<UploadProgress> shown = rig.view.progressShown;
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.failingWrite - 1));
        ExpectNoFasterThanTheLine(shown);
        for (const UploadProgress& progress : shown) {
            EXPECT_LT(progress.bytesSent, progress.totalBytes);
            EXPECT_GT(progress.timeLeft, std::chrono::nanoseconds(0));
        }
        EXPECT_LT(rig.session.Progress().bytesSent, rig.session.Progress().totalBytes);
        // What the device may hold: the lines before the failed write, the end mark not.
        const DeviceHolding holding = rig.session.Holding();
        EXPECT_EQ(holding.stage, c.failingWrite == 1 ? DeviceHolding::Stage::kLoaderAwaited
                                                     : DeviceHolding::Stage::kPartialImage);
        EXPECT_EQ(holding.linesWritten, c.failingWrite - 1);
        EXPECT_EQ(holding.lineCount, 3);
        EXPECT_FALSE(rig.session.Uploading());

        rig.Receive("PROGRAM");
        EXPECT_THAT(rig.timeline.Take(), IsEmpty());
        rig.Receive("LOADER");
        const Entries again = rig.timeline.Take();
        EXPECT_THAT(again, Contains("write S00600004844521B\r"));
        EXPECT_THAT(again, Contains("ShowUploadProgress 3"));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usAwaitProgram);
    }
}

// A stop asked for during the upload ends it after the line being sent, or before the first
// line: no further line, no end mark, and the session no longer waits for the device. The view
// is told where it stopped.
TEST(Upload, AStopEndsItAfterTheCurrentLineWithoutTheEndMark) {
    for (const std::size_t linesBeforeStop : {0U, 1U, 3U}) {
        SCOPED_TRACE(linesBeforeStop);
        Rig rig;
        rig.Connect();
        rig.session.RequestTransfer();
        rig.timeline.Take();
        const auto stopAt = [&] {
            if (rig.session.Uploading() && !rig.session.StopPending() &&
                (linesBeforeStop == 0 ||
                 rig.fake->Written().ends_with(kImage.at(linesBeforeStop - 1) + "\r"))) {
                rig.session.Stop();
            }
        };
        // Before the first line the upload waits; after each line it paints.
        rig.view.onDelay = [&](int ms) {
            if (ms == 1000) {
                stopAt();
            }
        };
        rig.view.onPaint = stopAt;
        rig.Receive("LOADER");

        Entries expected = {"ShowLoaderReady", "Delay 500", "ShowUploadStarted 3", "Delay 1000"};
        for (std::size_t i = 0; i < linesBeforeStop; ++i) {
            expected.push_back("write " + kImage[i] + "\r");
            expected.push_back("ShowUploadProgress " + std::to_string(i));
        }
        expected.insert(expected.end(),
                        {"StopSpeedSearch", "StopWatchdog", "Close", "ShowGivenUp interrupted"});
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(expected));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
        EXPECT_FALSE(rig.session.Uploading());
        EXPECT_EQ(rig.session.Holding().linesWritten, static_cast<int>(linesBeforeStop));
        ASSERT_EQ(rig.view.givenUp.size(), 1U);
        EXPECT_EQ(rig.view.givenUp[0].holding, rig.session.Holding());
        // Closed: whatever the device says next reaches nobody.
        EXPECT_FALSE(rig.comm.IsOpen());
    }
}

// A stop that comes while the end mark goes out, in its write's wait, is not lost when the upload
// ends with it: the wait for PROGRAM that has begun ends at once.
TEST(Upload, AStopDuringTheEndMarksWriteEndsTheWaitForProgram) {
    Rig rig;
    rig.Connect();
    rig.session.RequestTransfer();
    // Three paints for each line's write (its two waits, then after it): the end mark's are
    // the tenth and eleventh.
    rig.view.onPaint = [&] {
        if (rig.view.paintsKept == 10) {
            EXPECT_TRUE(rig.session.Uploading());
            rig.session.Stop();
        }
    };
    rig.Receive("LOADER");
    EXPECT_TRUE(rig.fake->Written().ends_with(std::string(kEndMark)));
    EXPECT_THAT(rig.view.givenUp,
                ElementsAreArray({GivenUp{
                    .outcome = Outcome::kInterrupted,
                    .holding = {.stage = DeviceHolding::Stage::kWholeImage, .lineCount = 3},
                    .limit = {}}}));
    EXPECT_FALSE(rig.comm.IsOpen());
    EXPECT_FALSE(rig.session.StopPending());
}

// What the device may hold follows what was sent: nothing before the update request, the loader
// awaited after it, the whole image once the end mark is out, whatever the device says next.
TEST(Upload, TheDevicesHoldingFollowsWhatWasSent) {
    using Stage = DeviceHolding::Stage;
    Rig rig;
    rig.Connect();
    EXPECT_EQ(rig.session.Holding().stage, Stage::kNothingSent);
    rig.session.RequestTransfer();
    EXPECT_EQ(rig.session.Holding().stage, Stage::kLoaderAwaited);
    EXPECT_EQ(rig.session.Holding().linesWritten, 0);
    rig.Receive("LOADER");
    EXPECT_FALSE(rig.session.Uploading());
    EXPECT_EQ(rig.session.Holding().stage, Stage::kWholeImage);
    rig.Receive("PROGRAM");
    EXPECT_EQ(rig.session.Holding().stage, Stage::kWholeImage);
}

// The transfer's waits for the device have the settings' limits: LOADER from the update request
// on, PROGRAM from the image's end on, and none while the upload writes or once PROGRAM is seen.
TEST(TimeLimit, TheWaitsForLoaderAndForProgramHaveTheSettingsLimits) {
    Rig rig;
    rig.settings.loaderTimeout = std::chrono::milliseconds(7000);
    rig.settings.programTimeout = std::chrono::milliseconds(9000);
    rig.Connect();
    EXPECT_EQ(rig.view.timeLimit, std::nullopt);
    rig.session.RequestTransfer();
    EXPECT_EQ(rig.view.timeLimit, std::chrono::milliseconds(7000));
    std::optional<std::chrono::milliseconds> duringUpload = std::chrono::milliseconds(-1);
    rig.view.onDelay = [&](int ms) {
        if (ms == 1000) {
            duringUpload = rig.view.timeLimit;
        }
    };
    rig.Receive("LOADER");
    EXPECT_EQ(duringUpload, std::nullopt);
    EXPECT_EQ(rig.view.timeLimit, std::chrono::milliseconds(9000));
    rig.Receive("PROGRAM");
    EXPECT_EQ(rig.view.timeLimit, std::nullopt);
}

// A limit that runs out while the device is awaited gives the update up: the port closes, the
// view is told the limit and what the device may hold, and nothing more is sent. Anywhere else
// it changes nothing.
TEST(TimeLimit, RunningOutWhileTheDeviceIsAwaitedGivesTheUpdateUpAndSendsNothingMore) {
    using Stage = DeviceHolding::Stage;
    struct Case {
        const char* name;
        std::function<void(Rig&)> reach;
        std::optional<GivenUp> givenUp;
    };
    const auto awaitLoader = [](Rig& rig) {
        rig.session.RequestTransfer();
    };
    const auto awaitProgram = [](Rig& rig) {
        rig.session.RequestTransfer();
        rig.Receive("LOADER");
    };
    const Case cases[] = {
        {"awaiting LOADER", awaitLoader,
         GivenUp{.outcome = Outcome::kTimeout,
                 .holding = {.stage = Stage::kLoaderAwaited, .linesWritten = 0, .lineCount = 3},
                 .limit = std::chrono::milliseconds(7000)}},
        {"awaiting PROGRAM", awaitProgram,
         GivenUp{.outcome = Outcome::kTimeout,
                 .holding = {.stage = Stage::kWholeImage, .linesWritten = 0, .lineCount = 3},
                 .limit = std::chrono::milliseconds(9000)}},
        {"connected, no update asked", [](Rig&) {}, std::nullopt},
        {"PROGRAM seen",
         [&](Rig& rig) {
             awaitProgram(rig);
             rig.Receive("PROGRAM");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.settings.loaderTimeout = std::chrono::milliseconds(7000);
        rig.settings.programTimeout = std::chrono::milliseconds(9000);
        rig.Connect();
        c.reach(rig);
        rig.timeline.Take();
        rig.session.TimeLimitReached();
        if (!c.givenUp) {
            EXPECT_THAT(rig.timeline.Take(), IsEmpty());
            EXPECT_TRUE(rig.comm.IsOpen());
            continue;
        }
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(Entries{"StopSpeedSearch", "StopWatchdog",
                                                                  "Close", "ShowGivenUp timeout"}));
        EXPECT_THAT(rig.view.givenUp, ElementsAreArray({*c.givenUp}));
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
        EXPECT_FALSE(rig.comm.IsOpen());
        EXPECT_EQ(rig.view.timeLimit, std::nullopt);
        // Once given up, a limit that the view still had running ends nothing more.
        rig.session.TimeLimitReached();
        EXPECT_THAT(rig.timeline.Take(), IsEmpty());
    }
}

// A stop outside the upload ends what is under way at once, wherever it comes: the port closes,
// the view is told what the device may hold, and nothing more is sent, also by a handler that
// waits meanwhile and carries on after it.
TEST(Stop, OutsideTheUploadGivesUpAtOnceAndSendsNothingMore) {
    using Stage = DeviceHolding::Stage;
    const DeviceHolding nothing{.stage = Stage::kNothingSent, .linesWritten = 0, .lineCount = 3};
    struct Case {
        const char* name;
        // Gets the session to where the stop comes; the stop itself is rig.session.Stop().
        std::function<void(Rig&)> run;
        std::string writtenBefore;
        DeviceHolding holding;
    };
    const auto stopInWait = [](int wait) {
        return [wait](Rig& rig) {
            rig.view.onDelay = [&rig, wait](int ms) {
                if (ms == wait) {
                    rig.session.Stop();
                }
            };
        };
    };
    const Case cases[] = {
        {"before the check", [](Rig& rig) { rig.session.Stop(); }, "", nothing},
        {"in the check's wait",
         [&](Rig& rig) {
             stopInWait(1000)(rig);
             rig.StartCheck(1, kSearch);
         },
         "", nothing},
        {"awaiting the version",
         [](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.session.Stop();
         },
         kVersionRequest, nothing},
        {"connected",
         [](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.Receive(kReply);
             rig.session.Stop();
         },
         kVersionRequest, nothing},
        {"awaiting LOADER",
         [](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.Receive(kReply);
             rig.session.RequestTransfer();
             rig.session.Stop();
         },
         std::string(kVersionRequest) + kUpdateRequest,
         {.stage = Stage::kLoaderAwaited, .linesWritten = 0, .lineCount = 3}},
        {"in the wait after LOADER",
         [&](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.Receive(kReply);
             rig.session.RequestTransfer();
             stopInWait(500)(rig);
             rig.Receive("LOADER");
         },
         std::string(kVersionRequest) + kUpdateRequest,
         {.stage = Stage::kLoaderAwaited, .linesWritten = 0, .lineCount = 3}},
        {"awaiting PROGRAM",
         [](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.Receive(kReply);
             rig.session.RequestTransfer();
             rig.Receive("LOADER");
             rig.session.Stop();
         },
         std::string(kVersionRequest) + kUpdateRequest + kImage[0] + "\r" + kImage[1] + "\r" +
             kImage[2] + "\r" + std::string(kEndMark),
         {.stage = Stage::kWholeImage, .linesWritten = 0, .lineCount = 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.run(rig);
        const Entries timeline = rig.timeline.Take();
        EXPECT_EQ(rig.fake->Written(), c.writtenBefore);
        ASSERT_THAT(timeline, Contains("ShowGivenUp interrupted"));
        EXPECT_THAT(rig.view.givenUp,
                    ElementsAreArray({GivenUp{
                        .outcome = Outcome::kInterrupted, .holding = c.holding, .limit = {}}}));
        EXPECT_FALSE(rig.comm.IsOpen());
        EXPECT_FALSE(rig.view.searchRunning);
        EXPECT_FALSE(rig.view.watchdogRunning);
        EXPECT_EQ(rig.view.timeLimit, std::nullopt);
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
        // Nothing reported after the stop but what the handler under way ends with.
        const auto stop = std::find(timeline.begin(), timeline.end(), "ShowGivenUp interrupted");
        for (auto entry = std::next(stop); entry != timeline.end(); ++entry) {
            EXPECT_FALSE(entry->starts_with("write") || entry->starts_with("Show")) << *entry;
        }
    }
}

// Processes events until done() holds; false after five seconds. What done() waits for comes as
// an event (the watch thread's notification), so this sleeps until the next event arrives; a
// timer at the deadline is the event that ends a wait in vain.
bool ProcessEventsUntil(const std::function<bool()>& done) {
    constexpr std::chrono::seconds kTimeout(5);
    const QDeadlineTimer deadline(kTimeout);
    QTimer wakeAtTheDeadline;
    wakeAtTheDeadline.setSingleShot(true);
    wakeAtTheDeadline.start(kTimeout);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// A check repeated after a watchdog timeout is still armed while the button waits to set the
// rate: a reply that the port reports during that wait completes it, and the button then carries
// on with its steps and a new request, which a later reply completes again.
TEST(Notifications, AReplyDuringTheButtonsWaitCompletesTheCheckAndTheButtonCarriesOn) {
    Rig rig;
    rig.comm.OnCommReceive = [&rig](TComm*, std::uint16_t size) {
        rig.session.Receive(size);
    };
    const auto notify = [&rig](const std::string& bytes) {
        const int shown = rig.view.connectedShown;
        rig.fake->SetStatus({.InQueue = static_cast<std::uint32_t>(bytes.size())});
        rig.fake->AddReadData(bytes);
        rig.fake->PushEvent(0x1); // a character received
        ASSERT_TRUE(ProcessEventsUntil([&] { return rig.view.connectedShown > shown; }));
    };
    rig.StartCheck(1, kSearch);
    rig.session.NextSearchRate();
    rig.session.NoAnswerInTime();
    ASSERT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
    rig.timeline.Take();

    rig.view.onDelay = [&](int ms) {
        if (ms == 1000) {
            notify(kReply);
        }
    };
    rig.StartCheck(1, kSearch);
    rig.view.onDelay = nullptr;
    EXPECT_THAT(rig.timeline.Take(),
                ElementsAreArray(Entries{
                    "ShowCheckStarted 1.02", "StartWatchdog", "Delay 1000", "StopWatchdog",
                    "StopSpeedSearch", "ShowSpeedFound 9600", "ShowConnected Ver 1.00.03",
                    "line at 57600", "StartSpeedSearch", std::string("write ") + kVersionRequest}));
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);

    notify("\r\nNR-6174:Ver 1.00.04\r\n>");
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usConnected);
    EXPECT_EQ(rig.session.DeviceVersion(), "Ver 1.00.04");
}

// A record in short: its kind, its outcome and the device's version before, when known.
Entries Summaries(const std::vector<UpdateRecord>& records) {
    Entries summaries;
    for (const UpdateRecord& record : records) {
        summaries.push_back(record.kind + " " + record.outcome +
                            (record.versionBefore.empty() ? "" : " " + record.versionBefore));
    }
    return summaries;
}

// A check is recorded once, with the end that the user is shown first: a reply after the
// watchdog's message makes no second record of it.
TEST(RecordingView, EachCheckIsRecordedOnceWithTheEndTheUserSawFirst) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> run;
        Entries records;
        std::string message; // of the first record
    };
    const Case cases[] = {
        {"accepted",
         [](Rig& rig) {
             rig.StartCheck(1, 9600);
             rig.Receive(kReply);
         },
         {"check connected Ver 1.00.03"},
         "[転送開始] を押してください"},
        {"password refused twice",
         [](Rig& rig) {
             rig.StartCheck(1, 9600);
             rig.Receive("Err\r\n");
             rig.Receive("Err\r\n");
         },
         {"check wrong-password"},
         "パスワードが違います"},
        {"port not opened, with its cause",
         [](Rig& rig) {
             rig.fake->FailOn("Open");
             rig.StartCheck(1, 9600);
         },
         {"check open-failed"},
         "COMポートが開けません。 /dev/fake"},
        {"no answer, then a late reply",
         [](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.session.NoAnswerInTime();
             rig.Receive(kReply);
         },
         {"check no-answer"},
         "機器が繋がっていません"},
        {"no answer, then a new check",
         [](Rig& rig) {
             rig.StartCheck(1, kSearch);
             rig.session.NoAnswerInTime();
             rig.StartCheck(1, kSearch);
             rig.Receive(kReply);
         },
         {"check no-answer", "check connected Ver 1.00.03"},
         "機器が繋がっていません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.run(rig);
        ASSERT_THAT(Summaries(rig.records), ElementsAreArray(c.records));
        // The open failure's cause names the device tried.
        const std::string& message = rig.records[0].message;
        const std::size_t cut = c.message.find(" /dev/");
        EXPECT_THAT(message, HasSubstr(c.message.substr(0, cut)));
        if (cut != std::string::npos) {
            EXPECT_THAT(message, HasSubstr(c.message.substr(cut + 1)));
        }
    }
}

// The update carries what its check found: the port with its device (the port's entry in the
// config home, which the open would take rather than /dev/ttyS2), the device's version, the
// image and its version as shown (Shift-JIS from the file, UTF-8 in the record). A finish that
// later text repeats is recorded once.
TEST(RecordingView, TheCheckAndTheUpdateCarryThePortTheImageAndBothVersions) {
    const testing::TempDir config;
    std::filesystem::create_directories(config / "nr-fwupdate" / "ports");
    std::filesystem::create_symlink("/dev/ttyUSB7", config / "nr-fwupdate" / "ports" / "COM3");
    Rig rig;
    const testing::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().c_str());
    rig.fileVersion = ShiftJisText("NR-6174 Ver \x83\x65"); // "テ"
    const ImageFacts image{"/fw/rom.sv", "ab12", 3, 60};
    rig.recorder.SetImage(image);
    rig.view.onDelay = [](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    const auto before = std::chrono::system_clock::now();
    rig.StartCheck(3, 9600);
    rig.Receive(kReply);
    rig.session.RequestTransfer();
    rig.Receive("LOADER\r\n");
    rig.Receive("PROGRAM\r\n");
    rig.Receive("\r\n>");
    const auto after = std::chrono::system_clock::now();

    ASSERT_THAT(Summaries(rig.records),
                ElementsAreArray({"check connected Ver 1.00.03", "update programmed Ver 1.00.03"}));
    EXPECT_EQ(rig.records[1].message, "転送が終了しました");
    for (const UpdateRecord& record : rig.records) {
        SCOPED_TRACE(record.kind);
        EXPECT_EQ(record.program, "window");
        EXPECT_EQ(record.comName, "COM3");
        EXPECT_EQ(record.devicePath, (config / "nr-fwupdate" / "ports" / "COM3").string());
        EXPECT_EQ(record.versionAfter, "NR-6174 Ver テ");
        EXPECT_EQ(record.image.path, image.path);
        EXPECT_EQ(record.image.sha256, image.sha256);
        EXPECT_EQ(record.image.lines, image.lines);
        EXPECT_EQ(record.image.bytes, image.bytes);
        EXPECT_GE(record.time, before);
        EXPECT_LE(record.time, after);
    }
    // The check waits once (1 s in the window), the update twice (0.5 s and 1 s).
    EXPECT_GE(rig.records[0].duration, std::chrono::milliseconds(20));
    EXPECT_GE(rig.records[1].duration, std::chrono::milliseconds(40));
}

// What the view is not told of, its owner reports; once the update has ended so, nothing is
// under way and a later report or finish adds nothing.
TEST(RecordingView, AnUpdateStoppedByTheLineOrByItsOwnerIsRecordedSo) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> stop;
        std::string record;
        std::string message;
    };
    // The port's call fails with the error; TComm throws it from the upload.
    const auto failedUpload = [](const char* failing, int error) {
        return [failing, error](Rig& rig) {
            rig.fake->FailOn(failing, 1, error);
            try {
                rig.Receive("LOADER");
                ADD_FAILURE() << "the upload did not fail";
            } catch (...) {
                rig.recorder.Failed(std::current_exception());
            }
        };
    };
    const Case cases[] = {
        {"write refused", failedUpload("Write", EIO), "update line-failed",
         "入出力エラー ErrorCode = 5"},
        {"device took nothing in time", failedUpload("WaitOutQueue", ETIMEDOUT), "update timeout",
         "入出力エラー ErrorCode = 110"},
        {"window closed while the device programs",
         [](Rig& rig) {
             rig.Receive("LOADER");
             rig.recorder.Closed();
         },
         "update closed", ""},
        {"interrupted", [](Rig& rig) { rig.recorder.Interrupted(); }, "update interrupted", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Connect();
        rig.session.RequestTransfer();
        c.stop(rig);
        rig.recorder.Failed(Outcome::kLineFailed, "again");
        rig.recorder.Closed();
        rig.Receive("LOADER\r\n");
        rig.Receive("PROGRAM\r\n");
        ASSERT_THAT(Summaries(rig.records), ElementsAreArray(Entries{"check connected Ver 1.00.03",
                                                                     c.record + " Ver 1.00.03"}));
        EXPECT_EQ(rig.records[1].message, c.message);
    }
}

// The command's ends of an update that the window never has: the version read back after
// PROGRAM (--verify), which holds the update's record until it ends it with the version the
// device answered, and a skip, which records an update that sent nothing. Once ended, nothing is
// under way and a later end adds nothing.
TEST(RecordingView, AReadBackOrASkipEndsTheUpdateWithTheDevicesVersion) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> end;
        std::string record;
        std::string versionAfter;
    };
    const auto readBack = [](Outcome outcome, const char* version) {
        return [outcome, version](Rig& rig) {
            rig.recorder.AwaitReadBack();
            rig.session.RequestTransfer();
            rig.Receive("LOADER\r\n");
            rig.Receive("PROGRAM\r\n");
            EXPECT_EQ(rig.records.size(), 1U) << "PROGRAM leaves the update under way";
            rig.recorder.ReadBackEnded(outcome, "the end", version);
        };
    };
    const Case cases[] = {
        {"verified", readBack(Outcome::kProgrammed, "Ver 1.02"), "update programmed", "Ver 1.02"},
        {"read back differs", readBack(Outcome::kVerifyFailed, "Ver 1.00.03"),
         "update verify-failed", "Ver 1.00.03"},
        {"nothing read back", readBack(Outcome::kVerifyFailed, ""), "update verify-failed", ""},
        {"skipped", [](Rig& rig) { rig.recorder.Skipped("the end"); }, "update skipped",
         "Ver 1.00.03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Connect();
        c.end(rig);
        rig.recorder.ReadBackEnded(Outcome::kProgrammed, "again", "Ver 9");
        ASSERT_THAT(Summaries(rig.records), ElementsAreArray(Entries{"check connected Ver 1.00.03",
                                                                     c.record + " Ver 1.00.03"}));
        EXPECT_EQ(rig.records[1].message, "the end");
        EXPECT_EQ(rig.records[1].versionAfter, c.versionAfter);
    }
}

// The line gone (the port closed it already): what is under way ends with the error a failed
// write gives, with the search and the watchdog stopped; what has ended says nothing.
TEST(LineFailed, EndsTheCheckOrUpdateUnderWayAndNothingThatHasEnded) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> reach;
        bool reported;
    };
    const Case cases[] = {
        {"before any check", [](Rig&) {}, false},
        {"during the check", [](Rig& rig) { rig.StartCheck(1, kSearch); }, true},
        {"connected", [](Rig& rig) { rig.Connect(); }, true},
        {"waiting for LOADER",
         [](Rig& rig) {
             rig.Connect();
             rig.session.RequestTransfer();
         },
         true},
        {"waiting for PROGRAM",
         [](Rig& rig) {
             rig.Connect();
             rig.session.RequestTransfer();
             rig.Receive("LOADER\r\n");
         },
         true},
        {"after PROGRAM",
         [](Rig& rig) {
             rig.Connect();
             rig.session.RequestTransfer();
             rig.Receive("LOADER\r\n");
             rig.Receive("PROGRAM\r\n");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.reach(rig);
        rig.comm.Disconnect();
        if (c.reported) {
            try {
                rig.session.LineFailed(EIO);
                ADD_FAILURE() << "nothing thrown";
            } catch (const ECommReadWriteError& error) {
                EXPECT_EQ(error.ErrorCode, EIO);
            }
        } else {
            EXPECT_NO_THROW(rig.session.LineFailed(EIO));
        }
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
        EXPECT_FALSE(rig.view.searchRunning);
        EXPECT_FALSE(rig.view.watchdogRunning);
    }
}

// The line goes away during a check, wherever it meets the check: in the wait before the first
// request (the check's state still idle), at that request's write, while the answer is awaited,
// at a speed-search step's write, at the resend after "Err", in a read, after the watchdog has
// spoken. Each ends the check the same way: the search and the watchdog stop, the port closes,
// the view shows the line's failure and the error goes to the report once, recorded as a failed
// line; nothing more is written, and the next check opens the port afresh and connects.
TEST(LineFailed, EndsACheckTheSameWayWhereverItComes) {
    // The port's notification of a line gone, handled as the window handles it: the port closes
    // first, and what the handler throws goes to the report.
    struct Reports {
        std::vector<int> errors;
        void Run(Rig& rig, const std::function<void()>& handler) {
            try {
                handler();
            } catch (const ECommReadWriteError& error) {
                errors.push_back(error.ErrorCode);
                rig.recorder.Failed(std::current_exception());
            }
        }
        void Notify(Rig& rig) {
            rig.comm.Disconnect();
            Run(rig, [&] { rig.session.LineFailed(EIO); });
        }
    };
    struct Case {
        const char* name;
        std::optional<std::int32_t> speed;
        // Brings the check to its failure; the check's button runs inside reports.
        std::function<void(Rig&, Reports&)> fail;
        Entries end; // the timeline from the failure on
        const char* recorded;
    };
    const Entries gone = {"StopSpeedSearch", "StopWatchdog", "Close", "ShowCheckLineFailed"};
    const Entries requestThenGone = [&] {
        Entries entries = {"write failed"};
        entries.insert(entries.end(), gone.begin(), gone.end());
        return entries;
    }();
    // The check's start up to the end of its wait, at a port that opened at 9600.
    const Entries started = {
        "ShowCheckStarted 1.02",     "StartWatchdog", "Open COM1", "line at 9600",
        "ShowPortOpened /dev/ttyS0", "Delay 1000"};
    const auto startedThen = [&](const Entries& end) {
        Entries entries = started;
        entries.insert(entries.end(), end.begin(), end.end());
        return entries;
    };
    const Case cases[] = {
        {"in the wait before the first request", kSearch,
         [](Rig& rig, Reports& reports) {
             rig.view.onDelay = [&](int) {
                 reports.Notify(rig);
             };
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
         },
         startedThen({"Close", "StopSpeedSearch", "StopWatchdog", "ShowCheckLineFailed"}),
         "check line-failed"},
        {"at the first request's write", 9600,
         [](Rig& rig, Reports& reports) {
             rig.fake->FailOn("Write");
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
         },
         startedThen(requestThenGone), "check line-failed"},
        {"waiting for the answer",
         9600,
         [](Rig& rig, Reports& reports) {
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
             rig.timeline.Take();
             reports.Notify(rig);
         },
         {"Close", "StopSpeedSearch", "StopWatchdog", "ShowCheckLineFailed"},
         "check line-failed"},
        {"at a speed-search step's write", kSearch,
         [](Rig& rig, Reports& reports) {
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
             rig.timeline.Take();
             rig.fake->FailOn("Write");
             reports.Run(rig, [&] { rig.session.NextSearchRate(); });
         },
         [&] {
             Entries entries = {"StopSpeedSearch", "line at 9600", "StartSpeedSearch"};
             entries.insert(entries.end(), requestThenGone.begin(), requestThenGone.end());
             return entries;
         }(),
         "check line-failed"},
        {"at the resend after Err", 9600,
         [](Rig& rig, Reports& reports) {
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
             rig.timeline.Take();
             rig.fake->FailOn("Write");
             reports.Run(rig, [&] { rig.Receive("\r\nErr\r\n>"); });
         },
         requestThenGone, "check line-failed"},
        {"in a read", 9600,
         [](Rig& rig, Reports& reports) {
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
             rig.timeline.Take();
             rig.fake->FailOn("Read");
             reports.Run(rig, [&] { rig.Receive("\r\nNR"); });
         },
         gone, "check line-failed"},
        {"after the watchdog",
         kSearch,
         [](Rig& rig, Reports& reports) {
             reports.Run(rig, [&] { rig.session.StartCheck(rig.settings); });
             rig.session.NoAnswerInTime();
             rig.timeline.Take();
             reports.Notify(rig);
         },
         {"Close", "StopSpeedSearch", "StopWatchdog", "ShowCheckLineFailed"},
         "check no-answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Reports reports;
        rig.settings.speed = c.speed;
        c.fail(rig, reports);
        rig.view.onDelay = nullptr;
        EXPECT_THAT(rig.timeline.Take(), ElementsAreArray(c.end));
        EXPECT_THAT(reports.errors, ElementsAreArray({EIO})) << "reported once";
        EXPECT_FALSE(rig.comm.IsOpen());
        EXPECT_FALSE(rig.view.searchRunning);
        EXPECT_FALSE(rig.view.watchdogRunning);
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usIdle);
        Entries recorded;
        for (const UpdateRecord& record : rig.records) {
            recorded.push_back(record.kind + " " + record.outcome);
        }
        EXPECT_THAT(recorded, ElementsAreArray({c.recorded}));
        // A notification of the same failure that comes late finds nothing under way.
        EXPECT_NO_THROW(rig.session.LineFailed(EIO));

        rig.timeline.Take();
        rig.StartCheck(1, 9600);
        const Entries again = rig.timeline.Take();
        EXPECT_THAT(again, Contains("Open COM1")) << "the port opens afresh";
        EXPECT_EQ(again.back(), std::string("write ") + kVersionRequest);
        EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
    }
}

// A check whose line fails in its wait sends nothing after the wait, also when the user has
// started another check meanwhile: only that one's request goes out.
TEST(LineFailed, ACheckEndedInItsWaitSendsNothingAfterItAlsoBesideANewCheck) {
    Rig rig;
    int reports = 0;
    bool again = true;
    rig.view.onDelay = [&](int) {
        if (!std::exchange(again, false)) {
            return;
        }
        rig.comm.Disconnect();
        try {
            rig.session.LineFailed(EIO);
        } catch (const ECommReadWriteError&) {
            ++reports;
        }
        rig.StartCheck(1, 9600);
    };
    rig.StartCheck(1, 9600);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(rig.fake->Written(), kVersionRequest) << "one request, the new check's";
    EXPECT_TRUE(rig.comm.IsOpen());
    EXPECT_EQ(rig.session.UpdateState(), UpdateStateCode::usChecking);
}

// A port closed during one of the session's waits (the line failed and was reported, the
// command stopped) gets nothing more: no request, no image line.
TEST(LineFailed, APortClosedDuringAWaitGetsNothingMore) {
    for (const int wait : {1000, 500}) {
        SCOPED_TRACE(wait);
        Rig rig;
        if (wait == 500) {
            rig.Connect();
            rig.session.RequestTransfer();
            rig.timeline.Take();
        }
        rig.view.onDelay = [&](int ms) {
            if (ms == wait) {
                rig.comm.Disconnect();
            }
        };
        if (wait == 500) {
            rig.Receive("LOADER\r\n");
        } else {
            rig.StartCheck(1, 38400);
        }
        for (const std::string& entry : rig.timeline.Take()) {
            EXPECT_FALSE(entry.starts_with("write")) << entry;
            EXPECT_FALSE(entry.starts_with("ShowUploadStarted")) << entry;
            EXPECT_FALSE(entry.starts_with("ShowOpenFailure")) << entry;
        }
    }
}

} // namespace
} // namespace nr::update

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // TComm hands its notifications to the main thread through the application's event queue.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
