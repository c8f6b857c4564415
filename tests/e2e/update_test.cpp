/*
 * Runs the update window against a simulated device: the tests click its buttons, wait on what it
 * shows, and compare that with what the device wrote to its transcript. Most tests write the image
 * and start the device before they prepare the window, since the check begins with the click. A
 * check ends on the transfer screen or with a message on Panel5, and the transfer then runs until
 * BitBtn2 carries the finish text. The waits are part of the tests: 9 s for a check ends before
 * the watchdog's 10 s, 12 s lets its message come.
 */
#include "e2e_support.h"

#include "firmware/sha256.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace nr::testing {
namespace {

// All three panels count, so a window that shows the transfer screen while an earlier panel is
// still up does not pass.
bool OnTransferScreen(const ui::TForm1& form) {
    return form.Panel2->isVisible() && !form.Panel1->isVisible() && !form.Panel5->isVisible();
}

// How the speed search finds the device, and what a typed speed does.
struct SpeedCase {
    const char* name;
    unsigned deviceRate;
    // The text is put into the box as it stands, spaces included.
    const char* speedBox;
    // In order of sending. A first entry of 57600 marks a search, since no case here types that
    // rate.
    std::vector<std::string> requestRates; // as the device heard them
};

// GoogleTest finds this by its name and prints a failing case by its label instead of as raw
// bytes.
void PrintTo(const SpeedCase& c, std::ostream* out) {
    *out << c.name;
}

class SpeedSearch : public EndToEnd, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedSearch, FindsTheDeviceAndShowsItsVersion) {
    const SpeedCase& c = GetParam();
    WriteImage(StampedImage(20));
    StartDevice(DeviceOptions(c.deviceRate));
    ui::TForm1& form = Prepare(QStringLiteral("nr6174"), QString::fromUtf8(c.speedBox));
    int searchSteps = 0;
    // Each timeout moves the search on by one rate, so there is one step fewer than there are
    // requests: 57600, 9600, 38400 makes three requests and two steps, and a typed rate makes
    // none.
    QObject::connect(form.Timer1, &ui::WindowTimer::Timeout, [&] { ++searchSteps; });
    Click(form.BitBtn1);

    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 9s));
    EXPECT_EQ(RequestRates(Transcript(1)), c.requestRates);
    const bool searched = c.requestRates.front() == "57600";
    EXPECT_EQ(searchSteps, static_cast<int>(c.requestRates.size()) - 1);
    // At57600 searches too, but its first request is answered, so there is no gap to measure.
    if (searched && c.requestRates.size() > 1) {
        // Requests at successive rates come 2 s apart, as the device heard them; the margin holds
        // for a window slowed by a loaded machine or ThreadSanitizer, and a step of 1 s or 3 s
        // still shows.
        std::vector<double> times;
        for (Event& event : ReadEvents(Transcript(1))) {
            // A request sent at a rate other than the device's arrives garbled, and one at its own
            // rate arrives as a command. Both count as requests: At38400 gives two garbled events
            // and one command.
            if (event["event"] == "garbled" || event["event"] == "command") {
                times.push_back(std::stod(event["t"]));
            }
        }
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_NEAR(times[i] - times[i - 1], 2.0, 0.5);
        }
    }
    // Label8 shows the version now in the device, Label9 the one that the image brings.
    EXPECT_EQ(form.Label8->text(), QStringLiteral("Ver 1.00.03"));
    EXPECT_EQ(form.Label9->text(), QStringLiteral("NR-6174 Ver  2.00"));
    EXPECT_EQ(form.Label6->text(), QStringLiteral("[転送開始] を押してください"));
    EXPECT_TRUE(form.BitBtn2->isEnabled());
    EXPECT_EQ(form.Gauge1->PercentDone(), 0);
    // Both timers must have stopped: a search step would send another request, and the watchdog
    // would put its message over the accepted check.
    EXPECT_FALSE(form.Timer1->Enabled());
    EXPECT_FALSE(form.Timer2->Enabled());
}

// The rate is read from the speed box after the wait that follows the open: one chosen during
// that wait is the one the check uses, with no search.
TEST_F(EndToEnd, ARateChosenDuringTheWaitAfterTheOpenIsTheCheckRate) {
    WriteImage(StampedImage(20));
    StartDevice(DeviceOptions(38400));
    ui::TForm1& form = Prepare(QStringLiteral("nr6174"), QStringLiteral("自動検出"));
    bool chosenWhileOpen = false;
    // The click runs its wait before it returns: the rate is chosen from inside the wait.
    QTimer::singleShot(300ms, &form, [&] {
        // Proves that the choice fell after the open. Made earlier, it would be an ordinary typed
        // rate and the test would show nothing.
        chosenWhileOpen = form.Comm1->IsOpen();
        form.ComboBox2->setCurrentText(QStringLiteral("38400"));
    });
    Click(form.BitBtn1);

    EXPECT_TRUE(chosenWhileOpen);
    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 5s));
    // A search would have made its first request at 57600.
    EXPECT_EQ(RequestRates(Transcript(1)), std::vector<std::string>{"38400"});
    EXPECT_FALSE(form.Timer1->Enabled());
}

// The screen the technician decides on shows what the device sent, never markup made of it.
TEST_F(EndToEnd, ADeviceVersionThatLooksLikeMarkupIsShownAsItCame) {
    WriteImage(StampedImage(20));
    // The last one holds an entity, which a label showing rich text would turn into "<1.00".
    for (const std::string version : {"<b>1</b>", "<img src=x>", "&lt;1.00"}) {
        SCOPED_TRACE(version);
        sim::Options options = DeviceOptions(9600);
        options.version = version;
        StartDevice(options);
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("9600"));
        Click(form.BitBtn1);
        ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 9s));
        // The version is the 13 characters from "Ver".
        EXPECT_EQ(form.Label8->text().toStdString(), ("Ver " + version).substr(0, 13));
        EXPECT_TRUE(ShownAsPlainText(*form.Label8));
        EXPECT_TRUE(ShownAsPlainText(*form.Label9));
    }
}

// The two cases with a space differ on purpose: one before the number is dropped and the rate
// used, one after it makes the text no known rate, so the search runs. The lambda makes the label
// part of the test's name, so a label may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SpeedSearch,
    ::testing::Values(SpeedCase{"At57600", 57600, "自動検出", {"57600"}},
                      SpeedCase{"At9600", 9600, "自動検出", {"57600", "9600"}},
                      SpeedCase{"At38400", 38400, "自動検出", {"57600", "9600", "38400"}},
                      SpeedCase{"Typed9600", 9600, "9600", {"9600"}},
                      SpeedCase{"SpaceBefore9600IsFixed", 9600, " 9600", {"9600"}},
                      SpeedCase{"SpaceAfter9600Searches", 9600, "9600 ", {"57600", "9600"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, WholeUpdateArrivesByteForByte) {
    const std::vector<std::string> image = StampedImage(400);
    WriteImage(image);
    sim::Simulator& device = StartDevice();
    ui::TForm1& form = Prepare();
    // What the progress bar showed each time it was painted.
    std::vector<int> shown;
    struct PaintSpy : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                painted();
            }
            // False passes the event on; true would keep the bar from being painted at all.
            return false;
        }
    } spy;
    // Set before the filter is installed, because calling an empty std::function throws.
    spy.painted = [&] {
        shown.push_back(form.Gauge1->PercentDone());
    };

    // From the first paint on: the bar shows only with the transfer screen.
    form.Gauge1->installEventFilter(&spy);
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 9s));
    QElapsedTimer clock;
    clock.start();
    Click(form.BitBtn2);
    EXPECT_FALSE(form.BitBtn2->isEnabled());
    EXPECT_FALSE(form.Label1->isVisible());
    ASSERT_TRUE(WaitFor([&] { return form.BitBtn2->text() == kFinish; }, 60s));
    std::printf("whole update: %lld ms from the transfer button to the finish\n",
                static_cast<long long>(clock.elapsed()));

    // One image event means that the lines arrived as a single transfer. Its size and hash cover
    // the bytes on the line, line ends and end mark included, not the file's.
    const std::vector<Event> images = EventsNamed(Transcript(1), "image");
    ASSERT_EQ(images.size(), 1U);
    EXPECT_EQ(images[0].at("lines"), std::to_string(image.size()));
    EXPECT_EQ(images[0].at("bytes"), std::to_string(ImageBytes(image).size()));
    EXPECT_EQ(images[0].at("sha256"), firmware::Sha256::HexOf(ImageBytes(image)));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 100);
    // Repeated values are fine, a step back is not: 0, 0, 40, 100 passes and 0, 40, 39, 100 fails.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_TRUE(form.Label12->isVisible());
    EXPECT_FALSE(form.Panel3->isVisible());
    EXPECT_TRUE(form.BitBtn2->isEnabled());
    EXPECT_EQ(device.GetStatus().version, "2.00");

    // The same button that started the transfer now ends the program.
    Click(form.BitBtn2);
    EXPECT_FALSE(form.isVisible()) << "the finish button closes the window";
    form_.reset();
    EXPECT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
    EXPECT_FALSE(EventsNamed(Transcript(1), "port_closed").empty());
}

TEST_F(EndToEnd, WrongPasswordIsRefusedTwiceAndClosesThePort) {
    WriteImage(StampedImage(20));
    sim::Simulator& device = StartDevice(DeviceOptions(9600));
    ui::TForm1& form = Prepare(QStringLiteral("wrong"));
    Click(form.BitBtn1);

    ASSERT_TRUE(WaitFor([&] { return form.Panel5->Caption() == kWrongPassword; }, 9s));
    const std::vector<Event> commands = EventsNamed(Transcript(1), "command");
    // The refused request is sent once more before the check gives up. The search's first request,
    // at 57600, is garbled for this device and so is not among the commands.
    ASSERT_EQ(commands.size(), 2U);
    for (const Event& command : commands) {
        EXPECT_EQ(command.at("password_ok"), "false");
    }
    EXPECT_TRUE(form.Panel5->isVisible());
    EXPECT_TRUE(form.BitBtn4->isEnabled());
    EXPECT_EQ(form.ComboBox2->currentText(), QStringLiteral("9600")) << "the rate in use";
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);
    EXPECT_TRUE(WaitFor([&] { return !device.GetStatus().portOpen; }, 2s));
    EXPECT_FALSE(form.Timer1->Enabled());
    EXPECT_FALSE(form.Timer2->Enabled());
}

TEST_F(EndToEnd, ErrOnceThenAccepted) {
    WriteImage(StampedImage(20));
    sim::Options options;
    options.faults.errOnce = true;
    StartDevice(options);
    ui::TForm1& form = Prepare(QStringLiteral("nr6174"), QStringLiteral("9600"));
    Click(form.BitBtn1);

    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 9s));
    // One refusal alone does not end the check: the second request is the retry, and it is
    // accepted.
    EXPECT_EQ(form.Session().RetryCount(), 1);
    EXPECT_EQ(EventsNamed(Transcript(1), "command").size(), 2U);
}

TEST_F(EndToEnd, SilentDeviceGetsTheWatchdogMessageAndALateReplyStillCompletes) {
    WriteImage(StampedImage(20));
    // The device at the last rate of the search answers 6 s after the request it hears at
    // about 5 s: after the watchdog's message.
    sim::Options options = DeviceOptions(38400);
    options.faults.lateReply = 6000ms;
    StartDevice(options);
    ui::TForm1& form = Prepare();
    QElapsedTimer clock;
    clock.start();
    Click(form.BitBtn1);
    EXPECT_EQ(form.Panel5->Caption(), kChecking);
    EXPECT_FALSE(form.BitBtn4->isEnabled());

    ASSERT_TRUE(WaitFor([&] { return form.Panel5->Caption() == kNotConnected; }, 12s));
    // Not before the watchdog's 10 s; the upper bound leaves a loaded machine a second.
    EXPECT_GT(clock.elapsed(), 9900);
    EXPECT_LT(clock.elapsed(), 11000);
    EXPECT_EQ(RequestRates(Transcript(1)), (std::vector<std::string>{"57600", "9600", "38400"}));
    EXPECT_TRUE(form.Panel5->isVisible());
    EXPECT_TRUE(form.BitBtn4->isEnabled());
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usChecking)
        << "the check stays armed";

    // The reply is due about 11 s after the click, a second after the message, and is taken
    // because the session is still checking.
    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 5s));
    EXPECT_EQ(form.Label8->text(), QStringLiteral("Ver 1.00.03"));
}

TEST_F(EndToEnd, RepliesSplitIntoSingleBytesStillComplete) {
    const std::vector<std::string> image = StampedImage(30);
    WriteImage(image);
    sim::Options options;
    // Each byte of a reply comes 5 ms after the one before, so the window has to put a reply
    // together from many reads.
    options.faults.split = 5ms;
    sim::Simulator& device = StartDevice(options);
    ui::TForm1& form = Prepare(QStringLiteral("nr6174"), QStringLiteral("9600"));
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 9s));
    Click(form.BitBtn2);

    ASSERT_TRUE(WaitFor([&] { return form.BitBtn2->text() == kFinish; }, 30s));
    EXPECT_EQ(EventsNamed(Transcript(1), "image").at(0).at("sha256"),
              firmware::Sha256::HexOf(ImageBytes(image)));
    EXPECT_EQ(device.GetStatus().programmed, 1);
}

TEST_F(EndToEnd, PortThatDoesNotExistCannotBeOpened) {
    WriteImage(StampedImage(20));
    // No device is started, so nothing stands behind this port name. The message is checked
    // without a wait: it must be there when the click returns.
    ui::TForm1& form =
        Prepare(QStringLiteral("nr6174"), QStringLiteral("9600"), QStringLiteral("COM 200"));
    Click(form.BitBtn1);
    EXPECT_EQ(form.Panel5->Caption(), kCannotOpen);
    EXPECT_TRUE(form.Panel5->isVisible());
    EXPECT_TRUE(form.BitBtn4->isEnabled());
    EXPECT_FALSE(form.Timer2->Enabled());
    EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);
}

TEST_F(EndToEnd, PortHeldByAnotherProgramCannotBeOpened) {
    WriteImage(StampedImage(20));
    sim::Simulator& device = StartDevice();
    const int holder = ::open(device.PortLink().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // A flock belongs to the open file, not to the process, so this lock stands in the way of the
    // window's own open although both run in one process. It has to be held until the caption has
    // been checked.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    ui::TForm1& form = Prepare();
    Click(form.BitBtn1);
    EXPECT_EQ(form.Panel5->Caption(), kCannotOpen);
    ::close(holder);
}

TEST_F(EndToEnd, SecondCheckOnAnotherPortLeavesTheFirst) {
    WriteImage(StampedImage(20));
    sim::Options silent;
    // A device that never answers leaves the first check pending with its port open, which is the
    // state that the second check has to clear up.
    silent.faults.silent = true;
    sim::Simulator& first = StartDevice(silent);
    sim::Simulator& second = StartDevice(DeviceOptions(9600, 2));
    ui::TForm1& form = Prepare(QStringLiteral("nr6174"), QStringLiteral("9600"));
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return form.Panel5->Caption() == kNotConnected; }, 12s));
    Click(form.BitBtn4);

    form.ComboBox1->setCurrentText(QStringLiteral("COM 2"));
    Click(form.BitBtn1);
    ASSERT_TRUE(WaitFor([&] { return OnTransferScreen(form); }, 9s));
    EXPECT_FALSE(first.GetStatus().portOpen) << "the port the user left is closed";
    EXPECT_TRUE(second.GetStatus().portOpen);
    // The rate was typed, so a single request is enough; a second one would mean a retry or a
    // leftover of the first check.
    EXPECT_EQ(EventsNamed(Transcript(2), "command").size(), 1U);
}

} // namespace
} // namespace nr::testing
