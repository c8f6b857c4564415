// Faults of the line and of the device, end to end: the real window and serial port against
// nr-sim. Whatever goes wrong, the window must not crash or freeze, must keep painting, close
// and release the port, and must never show an image as finished that did not arrive whole.

#include "e2e_support.h"

#include "sim/faults.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nr::testing {
namespace {

const QString kStart = QStringLiteral("転送開始");

bool Finished(const ui::TForm1& form) {
    return form.BitBtn2->text() == kFinish;
}

// The window still shows the transfer as under way: the progress panel covers the finish text,
// and there is no finish button.
void ExpectNoCompletionShown(const ui::TForm1& form) {
    EXPECT_TRUE(form.Panel3->isVisible());
    EXPECT_EQ(form.BitBtn2->text(), kStart);
    EXPECT_FALSE(form.BitBtn2->isEnabled());
}

// Checks, after every receive notification, that the reply buffer kept within its bounds (255
// characters, or the text of the one chunk just read when that was longer) and holds no NUL.
class ReplyBufferBounds {
public:
    explicit ReplyBufferBounds(ui::TForm1& form) {
        const comm::TCommNotifyRxTxEvent collect = form.Comm1->OnCommReceive;
        form.Comm1->OnCommReceive = [this, &form, collect](comm::TComm* sender,
                                                           std::uint16_t size) {
            collect(sender, size);
            const std::string& buffer = form.Session().ReceiveBuffer();
            ++notifications_;
            largest_ = std::max(largest_, buffer.size());
            if (buffer.size() > std::max<std::size_t>(255, size) ||
                buffer.find('\0') != std::string::npos) {
                ++broken_;
            }
        };
    }
    int Notifications() const { return notifications_; }
    int Broken() const { return broken_; }
    std::size_t Largest() const { return largest_; }

private:
    int notifications_ = 0;
    int broken_ = 0;
    std::size_t largest_ = 0;
};

// How an update ends under a fault.
enum class Outcome {
    Finished,        // the device programmed the whole image; the finish button shows
    PasswordRefused, // every check ends in the wrong-password message with the port closed
    AwaitingLoader,  // the tool waits for LOADER without limit
    AwaitingProgram, // the whole image arrived; the tool waits for PROGRAM without limit
    LineVanished,    // the upload stops at the failing line with the standard error report
};

struct FaultCase {
    const char* name;
    const char* faults; // as nr-sim's --fault takes them, separated by spaces
    const char* speed;  // the speed box
    int imageLines;
    int checks; // how often the user presses the connect button
    Outcome outcome;
    // A transcript event that shows the fault struck: its name and one field's value.
    const char* signEvent;
    const char* signField;
    const char* signValue;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class FaultDuringUpdate : public EndToEnd, public ::testing::WithParamInterface<FaultCase> {
protected:
    static sim::Options OptionsFor(const FaultCase& c) {
        sim::Options options;
        std::istringstream specs(c.faults);
        for (std::string spec; specs >> spec;) {
            sim::ParseFault(spec, options.faults);
        }
        options.programTime = 200ms;
        return options;
    }

    // Presses the connect button `checks` times, dismissing each message with OK first.
    void ExpectEveryCheckRefused(ui::TForm1& form, const sim::Simulator& device, int checks) {
        for (int check = 1; check <= checks; ++check) {
            if (form.Panel5->isVisible()) {
                Click(form.BitBtn4);
            }
            Click(form.BitBtn1);
            ASSERT_TRUE(WaitFor([&] { return form.Panel5->Caption() == kWrongPassword; }, 9s));
            EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);
            EXPECT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
            EXPECT_EQ(device.GetStatus().opens, check);
            // Every line the device heard is a version request with the right password: it
            // hears nothing else, not even its own output echoed back after the port closed.
            const std::vector<Event> commands = EventsNamed(Transcript(1), "command");
            EXPECT_EQ(commands.size(), 2U * static_cast<std::size_t>(check));
            EXPECT_TRUE(std::all_of(commands.begin(), commands.end(), [](const Event& command) {
                return command.at("kind") == "version" && command.count("password_ok") == 1 &&
                       command.at("password_ok") == "true";
            })) << "refused although the password is right";
        }
        EXPECT_EQ(form.ComboBox2->currentText(), QStringLiteral("9600"));
    }

    void ExpectTransferOutcome(ui::TForm1& form, const sim::Options& options,
                               const std::vector<std::string>& image, Outcome outcome,
                               const ErrorReports& reports) {
        Click(form.BitBtn1);
        ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
        Click(form.BitBtn2);
        switch (outcome) {
        case Outcome::Finished:
            ASSERT_TRUE(WaitFor([&] { return Finished(form); }, 30s));
            EXPECT_TRUE(DeviceGotTheImage(Transcript(1), image));
            EXPECT_FALSE(form.Panel3->isVisible()) << "the finish text is uncovered";
            break;
        case Outcome::AwaitingLoader:
            QTest::qWait(2000); // twenty times the device's loader delay
            EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usAwaitLoader);
            EXPECT_TRUE(EventsNamed(Transcript(1), "loader_started").empty());
            ExpectNoCompletionShown(form);
            break;
        case Outcome::AwaitingProgram:
            ASSERT_TRUE(WaitFor([&] { return DeviceGotTheImage(Transcript(1), image); }, 30s));
            QTest::qWait(1000); // five times the device's programming time
            EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usAwaitProgram);
            EXPECT_EQ(form.Gauge1->PercentDone(), 100);
            ExpectNoCompletionShown(form);
            break;
        case Outcome::LineVanished:
            ExpectUploadStopped(form, *options.faults.vanish, reports);
            break;
        case Outcome::PasswordRefused:
            FAIL() << "a refused check has no transfer";
        }
    }

    void ExpectUploadStopped(const ui::TForm1& form, int linesTaken, const ErrorReports& reports) {
        ASSERT_TRUE(WaitFor([&] { return !reports.All().empty(); }, 30s));
        EXPECT_EQ(reports.All()[0].title, QStringLiteral("nr-fwupdate"));
        EXPECT_EQ(reports.All()[0].text, QStringLiteral("入出力エラー ErrorCode = 5")); // EIO
        // The bar stands at the last line that went out: after the device's last, before the end.
        const int stoppedAt = form.Gauge1->Progress();
        EXPECT_GE(stoppedAt, linesTaken - 1);
        EXPECT_LT(stoppedAt, form.Gauge1->MaxValue());
        QTest::qWait(500);
        EXPECT_EQ(form.Gauge1->Progress(), stoppedAt) << "nothing more is sent";
        EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usAwaitLoader);
        EXPECT_TRUE(EventsNamed(Transcript(1), "image").empty());
        ExpectNoCompletionShown(form);
    }
};

TEST_P(FaultDuringUpdate, EndsAsTheDeviceAllowsAndTheWindowStaysAlive) {
    const FaultCase& c = GetParam();
    const std::vector<std::string> image = StampedImage(c.imageLines);
    WriteImage(image);
    const sim::Options options = OptionsFor(c);
    const sim::Simulator& device = StartDevice(options);
    const std::filesystem::path slave = SlavePath();
    const int simulatorsOwn = DescriptorsOn(slave);
    ErrorReports reports;
    ui::TForm1& form = Prepare(kPassword, QString::fromUtf8(c.speed));
    // A close held for a device that never answers gives it up within the program's end below.
    form.SetTransferPatience(1s, 1s);
    const ReplyBufferBounds bounds(form);

    if (c.outcome == Outcome::PasswordRefused) {
        ExpectEveryCheckRefused(form, device, c.checks);
    } else {
        ExpectTransferOutcome(form, options, image, c.outcome, reports);
    }
    const std::vector<Event> signs = EventsNamed(Transcript(1), c.signEvent);
    EXPECT_TRUE(std::any_of(signs.begin(), signs.end(), [&](const Event& event) {
        return event.at(c.signField) == c.signValue;
    })) << "the fault never struck";
    EXPECT_EQ(reports.All().size(), c.outcome == Outcome::LineVanished ? 1U : 0U);
    EXPECT_GT(bounds.Notifications(), 0);
    EXPECT_EQ(bounds.Broken(), 0) << "largest buffer: " << bounds.Largest();

    EXPECT_TRUE(Repaints(form));
    const auto ran = RunProgram([&] { form.close(); }, 2s);
    EXPECT_TRUE(ran.has_value()) << "closing the window ends the program";
    EXPECT_FALSE(form.isVisible());
    form_.reset();
    // A vanished line took the simulator's own descriptor of it along.
    EXPECT_EQ(DescriptorsOn(slave), c.outcome == Outcome::LineVanished ? 0 : simulatorsOwn);
    if (c.outcome != Outcome::LineVanished) {
        EXPECT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
    }
}

const FaultCase kFaultCases[] = {
    {"StatusChatterAroundEveryReply", "chatter", "9600", 300, 1, Outcome::Finished, "noise", "kind",
     "chatter"},
    // The reply comes once the burst has been read: a reply that straddles the end of a chunk
    // of over 250 bytes loses its start with that chunk.
    {"NoiseBurstDuringTheSpeedSearch", "burst chatter late-reply=500", "自動検出", 300, 1,
     Outcome::Finished, "noise", "kind", "burst"},
    {"GarbageAnswersAtTheWrongRate", "wrong-rate-garbage", "自動検出", 100, 1, Outcome::Finished,
     "reply", "garbled", "true"},
    {"ErrFloodRefusesEveryCheck", "err-always chatter", "9600", 20, 3, Outcome::PasswordRefused,
     "reply", "text", "\r\nErr\r\n>"},
    {"NoLoaderIsWaitedFor", "no-loader chatter", "9600", 20, 1, Outcome::AwaitingLoader, "command",
     "kind", "update"},
    {"NoProgramIsWaitedFor", "no-program", "9600", 300, 1, Outcome::AwaitingProgram,
     "programming_started", "ms", "200"},
    {"LineVanishesMidUpload", "vanish=100", "9600", 3000, 1, Outcome::LineVanished, "vanished",
     "event", "vanished"},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, FaultDuringUpdate, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that holds the line sets the pace of the upload. At a paced 115200 the tool fills the
// port's buffer (about 20 KB) before the device's first hold after 16 KiB, so its writes wait
// through every hold.
class HeldLine : public EndToEnd {
protected:
    static constexpr int kImageLines = 950; // about 41 KB

    // Connects to a device that holds the line for `pause` after every 16 KiB and starts the
    // upload. While it runs, a timer of the window's notes the longest time between its ticks,
    // and asks the window to repaint whenever the bar has stood still for half a second; the
    // paints that follow are counted.
    ui::TForm1& StartUpload(std::chrono::milliseconds pause) {
        image_ = StampedImage(kImageLines);
        WriteImage(image_);
        sim::Options options = DeviceOptions(115200);
        options.pace = true;
        options.programTime = 200ms;
        options.faults.hold = sim::Hold{.every = 16384, .pause = pause};
        StartDevice(options);
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("115200"));
        Click(form.BitBtn1);
        EXPECT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
        form.installEventFilter(&paints_);
        form.Gauge1->installEventFilter(&paints_);
        // The upload runs inside a notification; the window's timers run only where it lets the
        // window paint.
        watch_.setInterval(100);
        QObject::connect(&watch_, &QTimer::timeout, [this, &form] { Watch(form); });
        watch_.start();
        sinceTick_.start();
        sinceBarMoved_.start();
        Click(form.BitBtn2);
        return form;
    }

    void Watch(ui::TForm1& form) {
        if (form.Session().UpdateState() == update::UpdateStateCode::usAwaitLoader) {
            longestTickGap_ = std::max(longestTickGap_, sinceTick_.restart());
        }
        if (form.Gauge1->Progress() != lastProgress_) {
            lastProgress_ = form.Gauge1->Progress();
            sinceBarMoved_.start();
            return;
        }
        if (form.Session().UpdateState() == update::UpdateStateCode::usAwaitLoader &&
            sinceBarMoved_.elapsed() > 500) {
            paints_.counting = true;
            form.Gauge1->update();
        }
    }

    struct PaintCounter : QObject {
        bool counting = false;
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += counting && event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    };

    std::vector<std::string> image_;
    PaintCounter paints_;
    QTimer watch_;
    int lastProgress_ = -1;
    QElapsedTimer sinceBarMoved_;
    QElapsedTimer sinceTick_;
    qint64 longestTickGap_ = 0;
};

TEST_F(HeldLine, HoldsOfThreeSecondsAreWaitedForAndTheWholeImageArrives) {
    ErrorReports reports;
    ui::TForm1& form = StartUpload(3000ms);
    ASSERT_TRUE(WaitFor([&] { return Finished(form); }, 40s));
    EXPECT_TRUE(reports.All().empty());
    EXPECT_TRUE(DeviceGotTheImage(Transcript(1), image_));
    EXPECT_EQ(form.Gauge1->PercentDone(), 100);
    EXPECT_GE(EventsNamed(Transcript(1), "hold").size(), 2U);
    // A window that stood still through a hold would miss its ticks for 3 s.
    EXPECT_LT(longestTickGap_, 2000) << "the window's timers ran while the device held the line";
    EXPECT_GT(paints_.count, 0) << "and it painted";
}

TEST_F(HeldLine, AHoldOfOverTenSecondsEndsTheUploadAfterTenSeconds) {
    ErrorReports reports;
    ui::TForm1& form = StartUpload(14000ms);
    ASSERT_TRUE(WaitFor([&] { return !reports.All().empty(); }, 30s));
    const qint64 stillFor = sinceBarMoved_.elapsed();
    EXPECT_EQ(reports.All()[0].text, QStringLiteral("入出力エラー ErrorCode = 110")); // ETIMEDOUT
    EXPECT_GE(stillFor, 9500) << "the device is given 10 s, not 1 s";
    EXPECT_LT(stillFor, 12500);
    EXPECT_LT(longestTickGap_, 2000);
    EXPECT_GT(paints_.count, 0);
    EXPECT_LT(form.Gauge1->PercentDone(), 100);
    EXPECT_FALSE(Finished(form));
    ExpectNoCompletionShown(form);
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usAwaitLoader);
}

// A NUL byte ends the text of the chunk it arrives in. A device that sends a stray NUL in the
// same burst as its reply loses that reply: the check waits on for another.
TEST_F(EndToEnd, NulBeforeTheReplyInOneChunkLosesTheReply) {
    WriteImage(StampedImage(20));
    sim::Options options;
    options.faults.nul = true;
    StartDevice(options);
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("9600"));
    Click(form.BitBtn1); // returns once the request is sent
    // The window handles nothing until chatter, reply and chatter all wait unread in its port,
    // so they come in one notification.
    const auto allWaiting = [&] {
        std::size_t outputs = 0;
        int sent = 0;
        for (const Event& event : ReadEvents(Transcript(1))) {
            if (event.at("event") == "reply" || event.at("event") == "noise") {
                ++outputs;
                sent += std::stoi(event.at("bytes"));
            }
        }
        return outputs == 3 && UnreadBytesOn(SlavePath()) == sent;
    };
    ASSERT_TRUE(WaitWithoutEvents(allWaiting, 5s));
    ASSERT_TRUE(WaitFor([&] { return !form.Session().ReceiveBuffer().empty(); }, 2s));
    QTest::qWait(1000);

    EXPECT_EQ(form.Session().ReceiveBuffer(), "\r\n#sys") << "the chatter up to its first NUL";
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usChecking);
    EXPECT_EQ(form.Panel5->Caption(), kChecking);
    EXPECT_FALSE(CheckAccepted(form));
}

// The close box while the tool works: a handler that runs finishes with its window on screen,
// then the window goes, the program ends and the port is released; with no handler running the
// window goes at once.
class CloseBox : public EndToEnd {
protected:
    void ExpectPortReleased(const sim::Simulator& device) {
        form_.reset();
        EXPECT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
        EXPECT_EQ(DescriptorsOn(SlavePath()), 0) << "nobody holds the line";
    }
};

TEST_F(CloseBox, DuringTheSpeedSearchEndsTheProgramAtOnce) {
    WriteImage(StampedImage(20));
    sim::Options options;
    options.faults.silent = true;
    const sim::Simulator& device = StartDevice(options);
    ui::TForm1& form = Prepare();
    QElapsedTimer clock;
    qint64 closedAt = 0;
    bool searching = false;
    const auto ran = RunProgram(
        [&] {
            clock.start();
            Click(form.BitBtn1);
            // Between the request at 57600 (about 1 s) and the next at 9600 (about 3 s).
            QTimer::singleShot(500, [&] {
                searching = form.Timer1->Enabled();
                closedAt = clock.elapsed();
                form.close();
            });
        },
        5s);

    ASSERT_TRUE(ran.has_value());
    EXPECT_TRUE(searching);
    // A close held back until the next handler had ended would come with the search's next
    // step, 1.5 s later.
    EXPECT_LT(ran->count() - closedAt, 1000) << "no handler was running";
    EXPECT_FALSE(form.isVisible());
    ExpectPortReleased(device);
    EXPECT_EQ(RequestRates(Transcript(1)), std::vector<std::string>{"57600"});
}

TEST_F(CloseBox, DuringDelayEndsTheProgramAfterTheHandler) {
    WriteImage(StampedImage(20));
    const sim::Simulator& device = StartDevice();
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("9600"));
    bool shownAfterTheClose = false;
    bool shownLaterInTheWait = false;
    const auto ran = RunProgram(
        [&] {
            // Inside the connect button's Delay(1000), after the port has opened.
            QTimer::singleShot(500, [&] {
                form.close();
                shownAfterTheClose = form.isVisible();
            });
            QTimer::singleShot(900, [&] { shownLaterInTheWait = form.isVisible(); });
            Click(form.BitBtn1);
        },
        5s);

    ASSERT_TRUE(ran.has_value());
    EXPECT_TRUE(shownAfterTheClose);
    EXPECT_TRUE(shownLaterInTheWait);
    EXPECT_FALSE(form.isVisible());
    EXPECT_GE(ran->count(), 1000) << "the handler's wait ran out first";
    // The device may have answered before the program ended.
    EXPECT_THAT(
        form.Session().UpdateState(),
        ::testing::AnyOf(update::UpdateStateCode::usChecking, update::UpdateStateCode::usConnected))
        << "the handler finished";
    // The port closes with the window, right after the request: the device may read the request
    // only once the line's settings have been given back, which a pseudo-terminal shares with
    // the device's end, and take it as sent at the wrong rate. It went out all the same.
    ASSERT_TRUE(WaitFor([&] { return !RequestRates(Transcript(1)).empty(); }, 2s))
        << "its version request went out";
    ExpectPortReleased(device);
}

TEST_F(CloseBox, DuringTheUploadEndsTheProgramAfterTheLastLine) {
    // At a paced 115200 the upload outlasts the port's buffer by a few seconds.
    const std::vector<std::string> image = StampedImage(1500);
    WriteImage(image);
    sim::Options options = DeviceOptions(115200);
    options.pace = true;
    options.programTime = 200ms;
    const sim::Simulator& device = StartDevice(options);
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("115200"));
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
    int closedAtPercent = -1;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closedAtPercent < 0 && form.Gauge1->PercentDone() >= 20) {
            closedAtPercent = form.Gauge1->PercentDone();
            form.close();
        }
    });
    const auto ran = RunProgram(
        [&] {
            watch.start();
            Click(form.BitBtn2);
        },
        30s);

    ASSERT_TRUE(ran.has_value());
    EXPECT_GT(closedAtPercent, 0);
    EXPECT_LT(closedAtPercent, 100);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usAwaitProgram)
        << "the upload finished";
    EXPECT_EQ(form.Gauge1->Progress(), form.Gauge1->MaxValue());
    ExpectPortReleased(device);
    // Closing keeps what was written: the device reads what was still queued in under 2 s.
    EXPECT_TRUE(WaitFor([&] { return DeviceGotTheImage(Transcript(1), image); }, 4s));
}

// Threads that keep the processor busy while they live, so that what depends on timing is
// tried on a loaded machine.
class CpuLoad {
public:
    explicit CpuLoad(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~CpuLoad() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Where in a connection check the line goes away (an adapter pulled): the simulator hangs up at
// its moment, from the port's open on through the wait before the first request, the request,
// the resend after "Err", the speed search and past the watchdog. Those timed from the open
// use a silent device, so that the check is still under way when the line goes. (A line that
// goes while the port is being opened is a port that did not open: under the sanitizers, with a
// build beside them, the window's open once took over 150 ms, so the earliest moment is 200 ms.)
struct LineGoneCase {
    const char* name;
    const char* faults; // as nr-sim's --fault takes them, separated by spaces
    const char* speed;  // the speed box
};

void PrintTo(const LineGoneCase& c, std::ostream* out) {
    *out << c.name;
}

class LineGoneDuringTheCheck : public EndToEnd, public ::testing::WithParamInterface<LineGoneCase> {
protected:
    // Whether the mouse, at the middle of button, lands on it: nothing covers it.
    static bool UnderTheMouse(ui::TForm1& form, QWidget* button) {
        return form.childAt(button->mapTo(&form, button->rect().center())) == button;
    }
};

// Wherever the line goes, the window reports it once, then shows the overlay as the watchdog
// leaves it, with the port closed; the person gets back to the settings with the mouse, and a
// check of a device plugged in afresh connects. On a loaded machine.
TEST_P(LineGoneDuringTheCheck, IsReportedOnceAndLeavesTheWayBackToTheSettings) {
    const LineGoneCase& c = GetParam();
    WriteImage(StampedImage(20));
    sim::Options options;
    std::istringstream specs(c.faults);
    for (std::string spec; specs >> spec;) {
        sim::ParseFault(spec, options.faults);
    }
    const sim::Simulator& device = StartDevice(options);
    const CpuLoad load(1);
    const ErrorReports reports;
    ui::TForm1& form = Prepare(kPassword, QString::fromUtf8(c.speed));
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return device.GetStatus().ended; }, 15s)) << "it never hung up";
    ASSERT_TRUE(WaitFor([&] { return !reports.All().empty(); }, 3s)) << "nothing reported";
    // Anything later (a watchdog, a search step, a second report) would come within this.
    WaitFor([] { return false; }, 500ms);

    ASSERT_EQ(reports.All().size(), 1U) << "reported once";
    EXPECT_EQ(reports.All()[0].text, QStringLiteral("入出力エラー ErrorCode = 5")); // EIO
    EXPECT_TRUE(form.Panel5->isVisible());
    EXPECT_EQ(form.Panel5->Caption(), kNotConnected);
    EXPECT_EQ(form.Panel5->CaptionColor(), QColor(Qt::red));
    EXPECT_TRUE(form.BitBtn4->isEnabled());
    EXPECT_FALSE(form.Comm1->IsOpen());
    EXPECT_FALSE(form.Timer1->Enabled());
    EXPECT_FALSE(form.Timer2->Enabled());
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);

    ASSERT_TRUE(UnderTheMouse(form, form.BitBtn4));
    QTest::mouseClick(form.BitBtn4, Qt::LeftButton);
    EXPECT_FALSE(form.Panel5->isVisible());
    ASSERT_TRUE(UnderTheMouse(form, form.BitBtn1)) << "back at the settings";
    // The adapter plugged in again: a device on a new line behind the same COM name.
    StartDevice(DeviceOptions(9600));
    form.ComboBox2->setCurrentText(QStringLiteral("9600"));
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
    EXPECT_EQ(reports.All().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LineGoneDuringTheCheck,
    ::testing::Values(LineGoneCase{"SoonAfterTheOpen", "hang-up=open+200 silent", "自動検出"},
                      LineGoneCase{"EarlyInTheWait", "hang-up=open+300 silent", "自動検出"},
                      LineGoneCase{"LateInTheWait", "hang-up=open+900 silent", "9600"},
                      LineGoneCase{"AsTheWaitEnds", "hang-up=open+1000 silent", "9600"},
                      LineGoneCase{"AroundTheFirstRequest", "hang-up=open+1020 silent", "自動検出"},
                      LineGoneCase{"OnTheRequest", "hang-up=version", "9600"},
                      LineGoneCase{"OnTheResendAfterErr", "hang-up=resend err-once", "9600"},
                      LineGoneCase{"BetweenSearchSteps", "hang-up=open+2000 silent", "自動検出"},
                      LineGoneCase{"AroundTheSecondSearchStep", "hang-up=open+3010 silent",
                                   "自動検出"},
                      LineGoneCase{"AfterTheSearch", "hang-up=open+6000 silent", "自動検出"},
                      LineGoneCase{"AfterTheWatchdog", "hang-up=open+10500 silent", "自動検出"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where in a transfer the close comes.
enum class ClosePoint { BeforeLoader, InTheWait, DuringWrites, WhileTheLineIsHeld, BeforeProgram };

struct CloseCase {
    const char* name;
    ClosePoint point;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseDuringTheTransfer : public CloseBox, public ::testing::WithParamInterface<CloseCase> {};

// A close asked for at any point of a transfer, by the close box or by the application quitting,
// is held until the transfer's outcome shows: the device gets the whole image, and the program
// ends right after "転送が終了しました". Each point is hit at several moments, on a loaded machine.
TEST_P(CloseDuringTheTransfer, IsHeldUntilTheOutcomeShows) {
    const ClosePoint point = GetParam().point;
    const bool held = point == ClosePoint::WhileTheLineIsHeld;
    // A held line makes a write wait once the image outgrows the pseudo-terminal's buffer
    // (about 20 KB): the bar then stands at about 70 %.
    const std::vector<std::string> image = StampedImage(held ? 700 : 300);
    WriteImage(image);
    const CpuLoad load(2);
    std::mt19937 random(static_cast<unsigned>(point) * 7919u + 1u);
    constexpr int kRuns = 4;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        sim::Options options = DeviceOptions(115200);
        options.pace = true;
        options.loaderDelay = point == ClosePoint::BeforeLoader ? 1000ms : 100ms;
        options.programTime = point == ClosePoint::BeforeProgram ? 1500ms : 300ms;
        if (held) {
            options.faults.hold = sim::Hold{4096, 500ms};
        }
        const sim::Simulator& device = StartDevice(options);
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("115200"));
        Click(form.BitBtn1);
        ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));

        // When the close comes: a moment after the transfer button, or a share of the upload.
        const int delayMs =
            std::uniform_int_distribution<int>(point == ClosePoint::InTheWait ? 250 : 0,
                                               point == ClosePoint::InTheWait ? 1500 : 900)(random);
        const int percent = std::uniform_int_distribution<int>(held ? 80 : 1, 97)(random);
        const bool byQuitting = run % 2 == 1;
        bool closed = false;
        bool finishedWhenClosed = false;
        QElapsedTimer clock;
        const auto closeNow = [&] {
            closed = true;
            finishedWhenClosed = Finished(form);
            if (byQuitting) {
                QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
            } else {
                form.close();
            }
        };
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (closed) {
                return;
            }
            const bool due =
                point == ClosePoint::DuringWrites || point == ClosePoint::WhileTheLineIsHeld
                    ? form.Gauge1->PercentDone() >= percent
                : point == ClosePoint::BeforeProgram
                    ? form.Session().UpdateState() == update::UpdateStateCode::usAwaitProgram
                    : clock.elapsed() >= delayMs;
            if (due) {
                closeNow();
            }
        });
        const auto ran = RunProgram(
            [&] {
                clock.start();
                watch.start();
                Click(form.BitBtn2);
            },
            40s);
        watch.stop();

        ASSERT_TRUE(ran.has_value()) << "the program did not end";
        EXPECT_TRUE(closed);
        EXPECT_FALSE(finishedWhenClosed) << "the close came after the transfer";
        EXPECT_TRUE(Finished(form)) << "the program ended before the outcome showed";
        EXPECT_FALSE(form.Panel3->isVisible());
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(DeviceGotTheImage(Transcript(1), image));
        EXPECT_EQ(device.GetStatus().programmed, 1);
        ExpectPortReleased(device);
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CloseDuringTheTransfer,
                         ::testing::Values(CloseCase{"BeforeLoader", ClosePoint::BeforeLoader},
                                           CloseCase{"InTheWait", ClosePoint::InTheWait},
                                           CloseCase{"DuringWrites", ClosePoint::DuringWrites},
                                           CloseCase{"WhileTheLineIsHeld",
                                                     ClosePoint::WhileTheLineIsHeld},
                                           CloseCase{"BeforeProgram", ClosePoint::BeforeProgram}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that never says LOADER, or never PROGRAM, holds a close only for the patience of that
// phase, counted from the update request or from the image's end.
TEST_F(CloseBox, GivesUpASilentDeviceAfterThePatienceOfThePhase) {
    for (const char* fault : {"no-loader", "no-program"}) {
        SCOPED_TRACE(fault);
        WriteImage(StampedImage(100));
        sim::Options options = DeviceOptions(115200);
        sim::ParseFault(fault, options.faults);
        const sim::Simulator& device = StartDevice(options);
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("115200"));
        form.SetTransferPatience(2s, 2s);
        Click(form.BitBtn1);
        ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
        const bool beforeLoader = std::string_view(fault) == "no-loader";
        QElapsedTimer clock;
        bool shownAfterASecond = false;
        const auto ran = RunProgram(
            [&] {
                Click(form.BitBtn2);
                const auto closeOnceWaiting = [&] {
                    clock.start();
                    form.close();
                    QTimer::singleShot(1000, [&] { shownAfterASecond = form.isVisible(); });
                };
                if (beforeLoader) {
                    closeOnceWaiting();
                    return;
                }
                // Once the end mark has gone out.
                auto* watch = new QTimer(&form);
                QObject::connect(watch, &QTimer::timeout, [&form, watch, closeOnceWaiting] {
                    if (form.Session().UpdateState() == update::UpdateStateCode::usAwaitProgram) {
                        watch->stop();
                        closeOnceWaiting();
                    }
                });
                watch->start(5);
            },
            15s);

        ASSERT_TRUE(ran.has_value()) << "the close was held for good";
        EXPECT_TRUE(shownAfterASecond) << "the close was not held";
        EXPECT_GE(clock.elapsed(), 1900);
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_FALSE(Finished(form));
        ExpectPortReleased(device);
    }
}

// A line that hangs up while a close is held (an adapter pulled before LOADER) is the transfer's
// outcome: the program ends once its report has been read, not after the patience for LOADER.
TEST_F(CloseBox, HeldUntilTheReportOfALineThatHangsUp) {
    WriteImage(StampedImage(100));
    sim::Options options = DeviceOptions(115200);
    sim::ParseFault("hang-up=update", options.faults);
    const sim::Simulator& device = StartDevice(options);
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("115200"));
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
    const ErrorReports reports;
    const auto ran = RunProgram(
        [&] {
            Click(form.BitBtn2);
            form.close();
        },
        10s);

    ASSERT_TRUE(ran.has_value()) << "the close was held past the failure";
    ASSERT_EQ(reports.All().size(), 1U);
    EXPECT_EQ(reports.All()[0].text, QStringLiteral("入出力エラー ErrorCode = 5"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Comm1->IsOpen());
    EXPECT_TRUE(device.GetStatus().ended) << "the device hung up";
}

TEST_F(EndToEnd, PortTakenByAnotherProgramBetweenTwoChecks) {
    WriteImage(StampedImage(20));
    const sim::Simulator& device = StartDevice();
    ui::TForm1& form = Prepare(QStringLiteral("wrong"), QStringLiteral("9600"));
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return form.Panel5->Caption() == kWrongPassword; }, 9s));
    ASSERT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));

    const int other = ::open(SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    form.MaskEdit1->clear();
    TypeText(form.MaskEdit1, kPassword);
    Click(form.BitBtn4);
    Click(form.BitBtn1);
    EXPECT_EQ(form.Panel5->Caption(), kCannotOpen);
    // This process holds the lock: /proc names no other.
    EXPECT_EQ(form.Panel5->Detail().toStdString(),
              SlavePath().string() + " は他のプログラムが使用中です。");
    EXPECT_TRUE(form.BitBtn4->isEnabled());
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);
    EXPECT_FALSE(form.Timer2->Enabled());
    EXPECT_EQ(DescriptorsOn(SlavePath()), 1) << "the other program's";

    ::close(other);
    Click(form.BitBtn4);
    Click(form.BitBtn1);
    EXPECT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s)) << "free again, it opens";
}

TEST_F(EndToEnd, PortWithoutPermissionCannotBeOpened) {
    WriteImage(StampedImage(20));
    const sim::Simulator& device = StartDevice();
    // Everything on the way is open to others; only the device refuses.
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::all &
                                                     ~std::filesystem::perms::group_write &
                                                     ~std::filesystem::perms::others_write);
    ASSERT_EQ(::chmod(SlavePath().c_str(), 0), 0);
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("9600"));
    {
        const Unprivileged user;
        if (!user.Possible()) {
            GTEST_SKIP() << "root cannot act as the user nobody here, and root may open "
                            "any device";
        }
        const int tried = ::open(device.PortLink().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int error = errno;
        if (tried >= 0) {
            ::close(tried);
        }
        ASSERT_LT(tried, 0);
        ASSERT_EQ(error, EACCES) << "the device itself refuses";
        Click(form.BitBtn1);
    }
    EXPECT_EQ(form.Panel5->Caption(), kCannotOpen);
    EXPECT_EQ(form.Panel5->Detail().toStdString(),
              SlavePath().string() +
                  " を開く権限がありません。dialout グループに入り、ログインし直してください。");
    EXPECT_TRUE(form.Panel5->isVisible());
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);
    EXPECT_FALSE(form.Timer2->Enabled());
    EXPECT_FALSE(device.GetStatus().portOpen);
    EXPECT_TRUE(Repaints(form));
}

// Below its caption the overlay names why the port did not open, with the device tried.
TEST_F(EndToEnd, APortThatDoesNotOpenSaysWhy) {
    WriteImage(StampedImage(20));
    const sim::Simulator& device = StartDevice();
    const std::filesystem::path ports = ConfigHome() / "nr-fwupdate" / "ports";
    std::filesystem::create_symlink(folder_.path() / "gone", ports / "COM2");
    const std::filesystem::path plain = folder_.Write("plain-file", "not a line");
    std::filesystem::create_symlink(plain, ports / "COM3");
    // Another process locks the simulator's line, as a second copy of the tool would.
    const std::string slave = SlavePath().string();
    pid_t locker = 0;
    {
        char flock[] = "flock";
        char nonBlocking[] = "-n";
        char closeForCommand[] = "-o"; // only flock itself holds the line
        char sleep[] = "sleep";
        char seconds[] = "60";
        char* const argv[] = {flock, nonBlocking, closeForCommand, const_cast<char*>(slave.c_str()),
                              sleep, seconds,     nullptr};
        // In a process group of its own, so that its command goes with it.
        posix_spawnattr_t group;
        ASSERT_EQ(::posix_spawnattr_init(&group), 0);
        ASSERT_EQ(::posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP), 0);
        ASSERT_EQ(::posix_spawnp(&locker, "flock", nullptr, &group, argv, environ), 0);
        ::posix_spawnattr_destroy(&group);
    }
    // The lock is taken once the holder's descriptor leads to the line.
    ASSERT_TRUE(WaitFor(
        [&] { return std::filesystem::exists("/proc/" + std::to_string(locker) + "/fd/3"); }, 5s));
    struct Case {
        const char* port;
        std::string detail;
    };
    const Case cases[] = {
        {"COM 2", (folder_.path() / "gone").string() + " がありません。"},
        {"COM 3", plain.string() + " はシリアルポートではありません。"},
        {"COM 1", slave + " は flock (PID " + std::to_string(locker) + ") が使用中です。"},
    };
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("9600"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        form.ComboBox1->setCurrentText(QString::fromLatin1(c.port));
        Click(form.BitBtn1);
        EXPECT_EQ(form.Panel5->Caption(), kCannotOpen);
        EXPECT_EQ(form.Panel5->Detail().toStdString(), c.detail);
        Click(form.BitBtn4);
    }
    ::kill(-locker, SIGKILL);
    ::waitpid(locker, nullptr, 0);
    ASSERT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
    Click(form.BitBtn1);
    EXPECT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s)) << "free again, it opens";
    EXPECT_TRUE(form.Panel5->Detail().isEmpty());
}

} // namespace
} // namespace nr::testing
