#include "cli/device_update.h"

#include "cli/exit_status.h"
#include "cli/stop_signals.h"
#include "comm/open_cause.h"
#include "platform/com_names.h"
#include "update/captions.h"
#include "update/event_wait.h"
#include "update/shift_jis.h"

#include <QCoreApplication>

#include <exception>

namespace nr::cli {
namespace {

constexpr int kSpeedSearchMs = 2000;
constexpr int kWatchdogMs = 10000;
// How often the upload lets the event loop run (stop signals, timers), as the window paints.
constexpr int kEventIntervalMs = 50;

// A version from the device or the image, as UTF-8 for the report.
std::string Utf8(const update::ShiftJisText& text) {
    return update::FromShiftJis(text).toStdString();
}

// Starting a running timer leaves its interval running, as the window's timers do.
void StartIfStopped(QTimer& timer) {
    if (!timer.isActive()) {
        timer.start();
    }
}

void Prepare(QTimer& timer, std::chrono::milliseconds interval, bool singleShot) {
    timer.setInterval(interval);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(singleShot);
}

} // namespace

DeviceUpdate::DeviceUpdate(DeviceSettings settings, const firmware::LineStore& image,
                           const LoadedImage& loaded, Report& report)
    : settings_(std::move(settings)), image_(image), fileVersion_(loaded.version), report_(report),
      recorder_(
          *this, "command",
          settings_.record ? update::RecordingView::Append(update::AppendUpdateRecord)
                           : [](const update::UpdateRecord&) {}),
      session_(recorder_, comm_, image_, fileVersion_) {
    // The window's port: no handshake, everything else at its defaults.
    comm_.SetFlowControls({});
    if (settings_.port.starts_with('/')) {
        comm_.SetDevicePath(settings_.port);
        recorder_.SetDevicePath(settings_.port);
    }
    if (settings_.record) {
        recorder_.SetImage(update::ImageFactsOf(loaded.file, image_.Count()));
    }
    comm_.OnCommReceive = [this](comm::TComm* sender, std::uint16_t size) {
        Handled([&] { session_.Comm1CommReceive(sender, size); });
        AfterReceive();
    };
    comm_.OnLineFailed = [this](comm::TComm* sender, int error) {
        Handled([&] { session_.Comm1LineFailed(sender, error); });
    };
    // What still escapes a notification ends the command as a failed line, in its own words.
    comm_.OnHandlerError = [this](std::exception_ptr error) {
        LineFailed(error);
    };
    Prepare(speedSearch_, std::chrono::milliseconds(kSpeedSearchMs), false);
    Prepare(watchdog_, std::chrono::milliseconds(kWatchdogMs), false);
    Prepare(loaderWait_, settings_.loaderTimeout, true);
    Prepare(programWait_, settings_.programTimeout, true);
    QObject::connect(&speedSearch_, &QTimer::timeout,
                     [this] { Handled([this] { session_.Timer1Timer(); }); });
    QObject::connect(&watchdog_, &QTimer::timeout,
                     [this] { Handled([this] { session_.Timer2Timer(); }); });
    QObject::connect(&loaderWait_, &QTimer::timeout, [this] {
        Handled([this] {
            FinishUnseen(status::kTimedOut, "timeout",
                         "no LOADER within " +
                             std::to_string(settings_.loaderTimeout.count() / 1000) +
                             " s of the update request");
        });
    });
    QObject::connect(&programWait_, &QTimer::timeout, [this] {
        Handled([this] {
            FinishUnseen(status::kTimedOut, "timeout",
                         "no PROGRAM within " +
                             std::to_string(settings_.programTimeout.count() / 1000) +
                             " s of the image's end: the device may hold a partial image and "
                             "must be updated again");
        });
    });
    for (std::size_t i = 0; i < image_.Count(); ++i) {
        totalBytes_ += static_cast<std::int64_t>(image_.Line(i).size()) + 1;
    }
    totalBytes_ += 1; // the end mark
}

DeviceUpdate::~DeviceUpdate() {
    comm_.OnCommReceive = nullptr;
    comm_.OnLineFailed = nullptr;
    comm_.OnHandlerError = nullptr;
}

void DeviceUpdate::Start() {
    if (StopSignal() != 0) {
        Stopped(); // before the port is opened
        return;
    }
    Handled([this] { session_.BitBtn1Click(); });
}

template <typename Handler> void DeviceUpdate::Handled(Handler handler) {
    try {
        handler();
    } catch (...) {
        LineFailed(std::current_exception());
    }
}

void DeviceUpdate::LineFailed(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const comm::ECommReadWriteError& caught) {
        if (!comm::IsLineGone(caught.ErrorCode)) {
            recorder_.Failed(error);
            Finish(status::kLineFailed, caught.what());
            return;
        }
        FinishUnseen(status::kLineFailed, "line-failed",
                     std::string("the adapter or the line went away (") + caught.what() + ")" +
                         (updateRequested_ ? ": the device may hold a partial image and must be "
                                             "updated again"
                                           : " during the check: nothing was sent to update the "
                                             "device"));
    } catch (const std::exception& caught) {
        // A write that the device did not take in time is recorded as a timeout, as the window
        // records it; the exit status says that the line failed.
        recorder_.Failed(error);
        Finish(status::kLineFailed, caught.what());
    } catch (...) {
        recorder_.Failed(error);
        Finish(status::kLineFailed, "an unknown error");
    }
}

void DeviceUpdate::Interrupt() {
    // During the upload the state is still that of the wait for LOADER: the upload sees
    // StopRequested after its current line, and AfterReceive ends the command.
    if (linesStarted_ && session_.UpdateState() == update::UpdateStateCode::usAwaitLoader) {
        return;
    }
    Handled([this] { Stopped(); });
}

bool DeviceUpdate::StopRequested() const {
    return StopSignal() != 0;
}

void DeviceUpdate::Stopped() {
    const int signal = StopSignal();
    FinishUnseen(status::ForSignal(signal), "interrupted",
                 StoppedBy(signal) + " " + WhatTheDeviceMayHold());
}

std::string DeviceUpdate::WhatTheDeviceMayHold() const {
    if (endMarkSent_) {
        return "after the whole image was sent, before the device answered PROGRAM: the port is "
               "closed; the device must be checked and is probably to be updated again";
    }
    if (linesSent_ > 0) {
        return "during the upload after line " + std::to_string(linesSent_) + " of " +
               std::to_string(image_.Count()) +
               ": the port is closed; the device holds a partial image and must be updated again";
    }
    if (session_.UpdateState() >= update::UpdateStateCode::usAwaitLoader) {
        return "after the update request: no image line was sent, the port is closed; the device "
               "may wait in its loader and must be updated again";
    }
    return "before the upload: nothing more was sent, the port is closed";
}

void DeviceUpdate::FinishUnseen(int status, std::string_view outcome, const std::string& message) {
    recorder_.Failed(outcome, message);
    Finish(status, message);
}

void DeviceUpdate::Finish(int status, const std::string& message) {
    if (std::exchange(finished_, true)) {
        return;
    }
    speedSearch_.stop();
    watchdog_.stop();
    loaderWait_.stop();
    programWait_.stop();
    comm_.Disconnect();
    if (status != status::kDone) {
        report_.Error(status, message);
    }
    // Ends nested waits too: a handler that waits in Delay returns, finds the port closed, and
    // sends nothing more.
    QCoreApplication::exit(status);
}

// After each receive notification: an upload that has just ended waits for PROGRAM, one that
// was stopped by a signal ends the command.
void DeviceUpdate::AfterReceive() {
    if (finished_ || !linesStarted_) {
        return;
    }
    if (session_.UpdateState() == update::UpdateStateCode::usIdle) {
        Stopped();
    } else if (session_.UpdateState() == update::UpdateStateCode::usAwaitProgram &&
               !programWait_.isActive()) {
        programWait_.start();
    }
}

std::string DeviceUpdate::PortBoxText() const {
    // A device path goes to the port as it is (SetDevicePath); the number read from this text
    // is then not used.
    return settings_.port.starts_with("COM") ? "COM " + settings_.port.substr(3) : settings_.port;
}

std::string DeviceUpdate::SpeedBoxText() const {
    return settings_.speed ? std::to_string(*settings_.speed) : update::captions::kAutoDetect;
}

void DeviceUpdate::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    if (!cause) {
        Finish(status::kCannotOpen, update::captions::kCannotOpen);
        return;
    }
    // As the window writes it to standard error, and for a port that is not there, where to
    // find those that are.
    Finish(
        status::kCannotOpen,
        std::string(update::captions::kCannotOpen) + comm::OpenCause(*cause) + " (errno " +
            std::to_string(cause->error) + ")" +
            (comm::IsMissingPort(*cause) ? "; nr-fwupdate-cli --list-ports lists the ports" : ""));
}

void DeviceUpdate::ShowNotConnected() {
    Finish(status::kNoAnswer, update::captions::kNotConnected);
}

void DeviceUpdate::SetWrongPasswordMessage() {
    Finish(status::kWrongPassword, update::captions::kWrongPassword);
}

void DeviceUpdate::ShowConnected(const update::ShiftJisText& deviceVersion) {
    report_.Speed(comm_.BaudRate());
    report_.Version(Utf8(deviceVersion), Utf8(fileVersion_));
    if (settings_.checkOnly) {
        Finish(status::kDone);
        return;
    }
    // The transfer button, pressed once the receive notification that accepted the check has
    // ended, as a technician presses it.
    QTimer::singleShot(0, [this] {
        if (!finished_) {
            Handled([this] { session_.RequestTransfer(); });
        }
    });
}

void DeviceUpdate::ShowTransferRequested() {
    updateRequested_ = true;
    loaderWait_.start();
}

void DeviceUpdate::ShowUploadStarted(int) {
    awaitingFirstLine_ = true;
}

void DeviceUpdate::ShowUploadProgress(int position) {
    const int count = static_cast<int>(image_.Count());
    linesSent_ = std::min(position + 1, count);
    endMarkSent_ = position >= count;
    UploadProgress progress;
    progress.percent = count == 0 ? 100 : position * 100 / count;
    progress.lines = linesSent_;
    progress.of = count;
    bytesSent_ +=
        position < count
            ? static_cast<std::int64_t>(image_.Line(static_cast<std::size_t>(position)).size()) + 1
            : 1;
    progress.bytes = bytesSent_;
    progress.totalBytes = totalBytes_;
    const double seconds = static_cast<double>(uploadClock_.nsecsElapsed()) / 1e9;
    progress.bytesPerSecond = seconds > 0 ? static_cast<double>(bytesSent_) / seconds : 0;
    report_.Progress(progress);
}

void DeviceUpdate::KeepPainting() {
    if (sinceEvents_.elapsed() >= kEventIntervalMs) {
        QCoreApplication::processEvents();
        sinceEvents_.start();
    }
}

void DeviceUpdate::ShowFinished() {
    report_.Programmed(Utf8(fileVersion_));
    Finish(status::kDone);
}

void DeviceUpdate::StartSpeedSearch() {
    StartIfStopped(speedSearch_);
}

void DeviceUpdate::StartWatchdog() {
    StartIfStopped(watchdog_);
}

void DeviceUpdate::Delay(int ms) {
    // The session waits right after opening the port and after LOADER: the first moments at
    // which the command can tell that the port is open and that the loader has answered.
    if (!openReported_ && comm_.IsOpen()) {
        openReported_ = true;
        const auto path = platform::ResolvePortName(settings_.port);
        report_.Opened(path ? path->string() : settings_.port);
    }
    if (!loaderReported_ && session_.UpdateState() == update::UpdateStateCode::usAwaitLoader) {
        loaderReported_ = true;
        loaderWait_.stop();
        report_.Loader();
    }
    update::WaitForEvents(ms, [this] { return finished_; });
    if (std::exchange(awaitingFirstLine_, false) && !finished_) {
        linesStarted_ = true;
        uploadClock_.start();
        sinceEvents_.start();
    }
}

} // namespace nr::cli
