/*
 * Runs one device's update from the first check to the exit status. Timers and port notifications
 * enter the session through Handled; the session answers through the Show calls, which feed the
 * report and choose the next step: end after the check, skip, request the transfer, or read the
 * version back after PROGRAM. Once readBack_ is filled, the port's notifications go to it instead
 * of the session. Each end runs through Finish, which keeps the first status it is given, closes
 * the port and quits the event loop.
 */
#include "cli/device_update.h"

#include "cli/exit_status.h"
#include "cli/language.h"
#include "cli/open_failure.h"
#include "cli/stop_signals.h"
#include "comm/comm_errors.h"
#include "update/digits.h"
#include "update/event_wait.h"
#include "update/handled.h"
#include "update/shift_jis.h"
#include "update/version_rule.h"

#include <QCoreApplication>

#include <cstring>
#include <exception>
#include <filesystem>

namespace nr::cli {
namespace {

// How often the wait for PROGRAM looks at the bytes still going out.
constexpr int kWaitTickMs = 200;

// A version from the device or the image, as UTF-8 for the report.
std::string Utf8(const update::ShiftJisText& text) {
    return update::FromShiftJis(text).toStdString();
}

// The check and update of the options' first port as they give it.
update::UpdateSettings SettingsOf(const Options& options, update::ShiftJisText password) {
    // There must be at least one port: front() of an empty list is undefined.
    const std::string& port = options.ports.front();
    const bool isPath = port.starts_with('/');
    // A port given as a path, such as /dev/ttyUSB0, travels in devicePath with 1 as its number;
    // for any other form the path stays empty and the number says which port it is.
    return {.comNumber = isPath ? std::uint8_t{1} : update::PortNumberOf(port),
            .devicePath = isPath ? port : std::string(),
            .speed = options.speed,
            .password = std::move(password),
            .loaderTimeout = options.loaderTimeout,
            .programTimeout = options.programTimeout};
}

// Why the read-back's last try failed.
std::string ReadBackWhy(const update::ReadBackFailure& why) {
    using Reason = update::ReadBackFailure::Reason;
    // kError alone leaves the switch without a text of its own; it takes the exception's message,
    // or a general one when the exception has none.
    switch (why.reason) {
    case Reason::kNoAnswer:
        return Tr("cli", "no answer");
    case Reason::kPasswordRefused:
        return Tr("cli", "password refused");
    case Reason::kOpenFailed:
        return Tr("cli", "the port does not open: %1")
            .Arg(why.open ? OpenFailureText(*why.open) : why.path);
    case Reason::kNodeReplaced:
        return Tr("cli", "the port does not open: %1 is no longer the node that the update opened")
            .Arg(why.path);
    case Reason::kLineFailed:
        return comm::ECommReadWriteError(why.error).what();
    case Reason::kError:
        break;
    }
    return update::MessageOf(why.exception).value_or(Tr("cli", "an unknown error"));
}

// Sets a timer up without starting it. Qt's default coarse timers may be up to 5 % off their
// interval, hence the precise type.
void Prepare(QTimer& timer, std::chrono::milliseconds interval, bool singleShot) {
    timer.setInterval(interval);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(singleShot);
}

} // namespace

// image, report and the version inside loaded are kept by reference and must outlive this object;
// options is copied. The session gets recorder_ as its view and recorder_ gets this object, so
// comm_ and recorder_ have to be declared before session_ in the class.
DeviceUpdate::DeviceUpdate(const Options& options, update::ShiftJisText password,
                           const firmware::LineStore& image, const LoadedImage& loaded,
                           Report& report, UpdateSurroundings surroundings)
    : options_(options), surroundings_(std::move(surroundings)),
      settings_(SettingsOf(options, std::move(password))), image_(image),
      fileVersion_(loaded.version), report_(report), comm_(nullptr, surroundings_.platform),
      recorder_(
          *this, "command",
          options_.record ? update::RecordingView::Append(update::AppendUpdateRecord)
                          : [](const update::UpdateRecord&) {}),
      session_(recorder_, comm_, image_, fileVersion_) {
    // The window's port: no handshake, everything else at its defaults.
    comm_.SetFlowControls({});
    if (options_.record) {
        recorder_.SetImage(update::ImageFactsOf(loaded.file, image_.Count()));
    }
    // Told before the check starts, so that PROGRAM does not close the record: it then ends with
    // ReadBackEnded.
    if (options_.verify) {
        recorder_.AwaitReadBack();
    }
    // From PROGRAM on, with verify, the port's notifications are the read-back's.
    comm_.OnCommReceive = [this](comm::TComm* sender, std::uint16_t size) {
        // Tested at each notification, so the switch takes effect as soon as ReadBack has filled
        // readBack_, even before its Start has run.
        if (readBack_) {
            readBack_->Receive(sender, size);
            return;
        }
        Handled([&] { session_.Receive(size); });
    };
    comm_.OnLineFailed = [this](comm::TComm* sender, int error) {
        if (readBack_) {
            readBack_->LineFailed(sender, error);
            return;
        }
        Handled([&] { session_.LineFailed(error); });
    };
    // What still escapes a notification ends the command as a failed line, in its own words.
    comm_.OnHandlerError = [this](std::exception_ptr error) {
        LineFailed(error);
    };
    // The search and the watchdog repeat until the session or Finish stops them. The time limit
    // fires once, and its zero interval here is replaced by the one that StartTimeLimit passes.
    Prepare(speedSearch_, update::kSpeedSearchInterval, false);
    Prepare(watchdog_, surroundings_.watchdog, false);
    Prepare(timeLimit_, {}, true);
    QObject::connect(&speedSearch_, &QTimer::timeout,
                     [this] { Handled([this] { session_.NextSearchRate(); }); });
    QObject::connect(&watchdog_, &QTimer::timeout,
                     [this] { Handled([this] { session_.NoAnswerInTime(); }); });
    QObject::connect(&timeLimit_, &QTimer::timeout,
                     [this] { Handled([this] { session_.TimeLimitReached(); }); });
    Prepare(waitTicker_, std::chrono::milliseconds(kWaitTickMs), false);
    QObject::connect(&waitTicker_, &QTimer::timeout, [this] { Handled([this] { ReportWait(); }); });
}

// comm_ is declared before session_ and readBack_ and is therefore destroyed after them. Without
// its handlers, a notification during the teardown cannot reach a member that is already gone.
DeviceUpdate::~DeviceUpdate() {
    comm_.OnCommReceive = nullptr;
    comm_.OnLineFailed = nullptr;
    comm_.OnHandlerError = nullptr;
}

void DeviceUpdate::Start() {
    if (surroundings_.stopSignal() != 0) {
        Interrupt(); // before the port is opened
        return;
    }
    Handled([this] { session_.StartCheck(settings_); });
}

// Qt does not support exceptions that leave a slot, so the timers' lambdas and the deferred steps
// call the session and the read-back through here.
template <typename Handler> void DeviceUpdate::Handled(Handler handler) {
    update::RunHandled(handler, [this](std::exception_ptr error) { LineFailed(error); });
}

// All three paths exit with kLineFailed and differ in the record: a line that has gone is recorded
// as kLineFailed with the message that the user sees, while for other failures the recorder is
// given the exception itself.
void DeviceUpdate::LineFailed(std::exception_ptr error) {
    update::SortEscaped(
        error,
        [&](const comm::ECommReadWriteError& failed) {
            if (comm::IsLineGone(failed.ErrorCode)) {
                FinishUnseen(status::kLineFailed, update::Outcome::kLineFailed,
                             LineError(failed.ErrorCode));
                return;
            }
            // A write that the device did not take in time is recorded as a timeout, as the
            // window records it; the exit status says that the line failed.
            recorder_.Failed(error);
            Finish(status::kLineFailed, LineError(failed.ErrorCode));
        },
        [&](std::exception_ptr other) {
            recorder_.Failed(other);
            Finish(status::kLineFailed,
                   update::MessageOf(other).value_or(Tr("cli", "an unknown error")));
        });
}

void DeviceUpdate::Interrupt() {
    // A signal that comes after the end changes neither the status nor the record.
    if (finished_) {
        return;
    }
    // The read-back is the command's own; the session tells ShowGivenUp.
    Handled([this] { readBack_ ? Stopped(WhatTheDeviceMayHold()) : session_.Stop(); });
}

void DeviceUpdate::Stopped(const std::string& whatItHolds) {
    // The signal is asked for anew, not handed down, so stopSignal must still return it when the
    // session reaches its end, which during an upload is later than the moment it was first seen.
    const int signal = surroundings_.stopSignal();
    FinishUnseen(status::ForSignal(signal), update::Outcome::kInterrupted,
                 Tr("cli", "%1 %2").Arg(StoppedBy(signal)).Arg(whatItHolds));
}

void DeviceUpdate::ShowGivenUp(const update::GivenUp& end) {
    // Any outcome but a timeout is taken as a stop signal's.
    if (end.outcome != update::Outcome::kTimeout) {
        Stopped(HoldingText(end.holding));
        return;
    }
    // The cast drops fractions: a limit of 2500 ms is worded as 2 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end.limit).count();
    // The stage tells which wait ran out: with the whole image sent it was the one for PROGRAM,
    // otherwise the one for LOADER.
    FinishUnseen(status::kTimedOut, end.outcome,
                 end.holding.stage == update::DeviceHolding::Stage::kWholeImage
                     ? Tr("cli", "no PROGRAM within %1 s of the image's end: the device may hold "
                                 "a partial image and must be updated again")
                           .Arg(seconds)
                     : Tr("cli", "no LOADER within %1 s of the update request: the device may "
                                 "wait in its loader and must be updated again")
                           .Arg(seconds));
}

std::string DeviceUpdate::LineError(int error) const {
    if (comm::IsLineGone(error)) {
        return Tr("cli", "the adapter or the line went away (errno %1, %2) %3")
            .Arg(error)
            .Arg(std::strerror(error))
            .Arg(WhatTheDeviceMayHold());
    }
    // The 10 s is fixed text, not read from a setting, so it does not follow a change of the
    // serial layer's write limit.
    if (error == ETIMEDOUT) {
        return Tr("cli", "the device took no byte for 10 s %1").Arg(WhatTheDeviceMayHold());
    }
    return Tr("cli", "the line failed (errno %1, %2) %3")
        .Arg(error)
        .Arg(std::strerror(error))
        .Arg(WhatTheDeviceMayHold());
}

std::string DeviceUpdate::WhatTheDeviceMayHold() const {
    // readBack_ is filled only after PROGRAM, when the session's stages no longer describe the
    // device.
    if (readBack_) {
        return Tr("cli", "after the device answered PROGRAM, before its version was read back: the "
                         "port is closed; the device's version is not verified");
    }
    return HoldingText(session_.Holding());
}

std::string DeviceUpdate::HoldingText(const update::DeviceHolding& holding) {
    using Stage = update::DeviceHolding::Stage;
    switch (holding.stage) {
    case Stage::kWholeImage:
        return Tr("cli", "after the whole image was sent, before the device answered PROGRAM: the "
                         "port is closed; the device must be checked and is probably to be "
                         "updated again");
    case Stage::kPartialImage:
        return Tr("cli", "during the upload after line %1 of %2: the port is closed; the device "
                         "holds a partial image and must be updated again")
            .Arg(holding.linesWritten)
            .Arg(holding.lineCount);
    case Stage::kLoaderAwaited:
        return Tr("cli", "after the update request: no image line was sent, the port is closed; "
                         "the device may wait in its loader and must be updated again");
    case Stage::kNothingSent:
        break;
    }
    return Tr("cli", "before the upload: nothing more was sent, the port is closed");
}

void DeviceUpdate::FinishUnseen(int status, update::Outcome outcome, const std::string& message) {
    // Recorded before Finish, while the port is still open and the event loop has not been told to
    // quit.
    recorder_.Failed(outcome, message);
    Finish(status, message);
}

void DeviceUpdate::Finish(int status, const std::string& message) {
    // The flag is set before anything is torn down, so a second call, even one made from within
    // the steps below, returns at once and the first status stands.
    if (std::exchange(finished_, true)) {
        return;
    }
    // The repeating timers would otherwise go on calling into a session whose port is closed, for
    // as long as events are still handled.
    speedSearch_.stop();
    watchdog_.stop();
    timeLimit_.stop();
    waitTicker_.stop();
    if (readBack_) {
        // Stopped but not destroyed: Finish may be running inside one of the read-back's own
        // callbacks, and a reset would delete the function being executed. It comes before
        // Disconnect because the read-back works on the same port.
        readBack_->Stop();
    }
    comm_.Disconnect();
    if (status != status::kDone) {
        report_.Error(status, message);
    }
    status_ = status;
    // Ends nested waits too: a handler that waits in Delay returns, finds the port closed, and
    // sends nothing more.
    QCoreApplication::quit();
}

void DeviceUpdate::ShowPortOpened(const std::string& path) {
    // The node itself, found as soon as it has opened: a COM link may lead elsewhere later.
    std::error_code unresolved;
    // This overload reports a failure in unresolved and does not throw; the path as opened then
    // serves as the node.
    const std::filesystem::path node = std::filesystem::canonical(path, unresolved);
    openedNode_ = unresolved ? path : node.string();
    // Taken together with the name, so that the read-back can tell when another device has since
    // come to stand under that name (kNodeReplaced).
    openedIdentity_ = platform::IdentityOf(openedNode_);
    report_.Opened(path);
}

void DeviceUpdate::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    Finish(status::kCannotOpen,
           Tr("cli", "cannot open the port: %1; nr-fwupdate-cli --list-ports lists the ports")
               .Arg(cause ? OpenFailureText(*cause) : options_.ports.front()));
}

void DeviceUpdate::ShowCheckWriteFailed(int error) {
    // The record has ended the check with it.
    Finish(status::kLineFailed, LineError(error));
}

void DeviceUpdate::ShowNotConnected() {
    Finish(status::kNoAnswer,
           Tr("cli", "the device does not answer: check the line speed (or leave it to the "
                     "search, --speed auto), that the cable is a crossed (null-modem) one, and "
                     "that the device's DIP switches are all off; a device that an interrupted "
                     "update left in its loader answers nothing until it is restarted"));
}

void DeviceUpdate::SetWrongPasswordMessage() {
    Finish(status::kWrongPassword,
           Tr("cli", "wrong password: give the device's password in the password file "
                     "(--password-file FILE) or in NRFW_PASSWORD"));
}

void DeviceUpdate::ShowSpeedFound(std::int32_t baud) {
    speedFound_ = baud;
    report_.Speed(baud);
}

void DeviceUpdate::ShowConnected(const update::ShiftJisText& deviceVersion) {
    const std::string device = Utf8(deviceVersion);
    report_.Version(device, Utf8(fileVersion_));
    if (options_.check) {
        Finish(status::kDone);
        return;
    }
    // The versions are compared only when the option asks for it; without it a device that is
    // already current is updated again.
    const bool current =
        options_.skipIfCurrent && update::RunsImageVersion(device, Utf8(fileVersion_));
    // The transfer button, pressed once the receive notification that accepted the check has
    // ended and the check has been recorded, as a technician presses it; or instead, for a
    // device that already runs the image, the skip.
    QTimer::singleShot(0, [this, current, device] {
        // A stop signal or a failed line may have ended the command between the check and this
        // pass. current and device are captured by value because the caller's deviceVersion need
        // not exist any more by then.
        if (!finished_) {
            Handled([&] { current ? Skip(device) : session_.RequestTransfer(); });
        }
    });
}

void DeviceUpdate::Skip(const std::string& deviceVersion) {
    recorder_.Skipped(
        Tr("cli", "the device already runs %1: nothing was sent").Arg(deviceVersion).Text());
    report_.Skipped(deviceVersion);
    Finish(status::kDone);
}

void DeviceUpdate::ShowLoaderReady() {
    report_.Loader();
}

void DeviceUpdate::ShowUploadStarted(int) {
    events_.Restart();
}

void DeviceUpdate::ShowUploadProgress(const update::UploadProgress& progress) {
    report_.Progress(progress);
}

void DeviceUpdate::ShowAllLinesWritten() {
    // Written lines may still be waiting to go out, so the ticker covers two phases that
    // ReportWait tells apart by the byte counts.
    waitTicker_.start();
}

void DeviceUpdate::ReportWait() {
    const update::UploadProgress progress = session_.Progress();
    report_.Progress(progress);
    // Until the last byte has gone out, the progress is all there is to report; the programming
    // time must not start yet.
    if (progress.bytesSent < progress.totalBytes) {
        return;
    }
    // A QElapsedTimer is invalid until started, so the clock starts at the first tick that finds
    // every byte sent. That tick reports 0 s, and 1800 ms later the division gives 1.
    if (!programming_.isValid()) {
        programming_.start();
    }
    report_.Programming(static_cast<int>(programming_.elapsed() / 1000));
}

void DeviceUpdate::KeepPainting() {
    events_.Run();
    // Seen at every line, whether the throttle has let the event loop run or not.
    if (!finished_ && surroundings_.stopSignal() != 0) {
        session_.Stop();
    }
}

void DeviceUpdate::ShowFinished() {
    // The device has every byte: the bar is full, if it was not yet.
    report_.Progress(session_.Progress());
    report_.Programmed(Utf8(fileVersion_));
    if (!options_.verify) {
        Finish(status::kDone);
        return;
    }
    // With verify the command lives on past PROGRAM, and the ticker would keep reporting that the
    // device programs; without verify, Finish stops it.
    waitTicker_.stop();
    ReadBack();
}

void DeviceUpdate::ReadBack() {
    // Relies on what ShowPortOpened and ShowSpeedFound stored earlier: the resolved node, its
    // identity and the speed. From here on a stop signal, too, ends the read-back and not the
    // session.
    readBack_.emplace(comm_, image_, fileVersion_, openedNode_, openedIdentity_, speedFound_,
                      settings_.password,
                      update::VersionReadBack::Ends{
                          .answered =
                              [this](const update::ShiftJisText& version) {
                                  Handled([&] { ReadBackAnswered(version); });
                              },
                          .failed =
                              [this](const update::ReadBackFailure& why) {
                                  Handled([&] { ReadBackFailed(why); });
                              },
                      },
                      surroundings_.readBack, surroundings_.wait);
    // Once the receive notification that saw PROGRAM has ended: the read-back closes the port.
    QTimer::singleShot(0, [this] {
        // A stop that arrives before this pass has already ended the command, and the closed port
        // must not be opened again.
        if (!finished_) {
            Handled([this] { readBack_->Start(); });
        }
    });
}

void DeviceUpdate::ReadBackAnswered(const update::ShiftJisText& deviceVersion) {
    const std::string device = Utf8(deviceVersion);
    const std::string image = Utf8(fileVersion_);
    // The same comparison as for the skip in ShowConnected: a version that passes here is one that
    // --skip-if-current would leave alone.
    const bool matches = update::RunsImageVersion(device, image);
    report_.Verified(device, matches);
    if (matches) {
        recorder_.ReadBackEnded(update::Outcome::kProgrammed,
                                Tr("cli", "verified: the device runs %1").Arg(device).Text(),
                                device);
        Finish(status::kDone);
        return;
    }
    const std::string message =
        Tr("cli", "the device runs %1, not the image's %2: update it again").Arg(device).Arg(image);
    // A wrong version and an unreadable one share the outcome and the exit status; the record of a
    // wrong one also carries the version that the device gave.
    recorder_.ReadBackEnded(update::Outcome::kVerifyFailed, message, device);
    Finish(status::kVerifyFailed, message);
}

void DeviceUpdate::ReadBackFailed(const update::ReadBackFailure& why) {
    const std::string message = Tr("cli", "the device's version could not be read back after it "
                                          "programmed (%1): check the device and update it again")
                                    .Arg(ReadBackWhy(why));
    recorder_.ReadBackEnded(update::Outcome::kVerifyFailed, message, "");
    Finish(status::kVerifyFailed, message);
}

void DeviceUpdate::StartSpeedSearch() {
    update::StartIfStopped(speedSearch_);
}

void DeviceUpdate::StartWatchdog() {
    update::StartIfStopped(watchdog_);
}

// Events are handled during the wait, so a failure may end the command in the middle of it;
// finished_ covers that case and StopPending a stop that the session has yet to act on.
void DeviceUpdate::Delay(int ms) {
    // A stop ends the wait before the first line at once: the upload then stops there.
    surroundings_.wait(ms, [this] { return finished_ || session_.StopPending(); });
}

} // namespace nr::cli
