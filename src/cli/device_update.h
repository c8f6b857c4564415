#pragma once

#include "cli/exit_status.h"
#include "cli/image.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/stop_signals.h"
#include "comm/comm.h"
#include "firmware/line_store.h"
#include "platform/serial.h"
#include "update/event_wait.h"
#include "update/patience.h"
#include "update/recording_view.h"
#include "update/update_session.h"
#include "update/update_view.h"
#include "update/version_read_back.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nr::cli {

// What an update runs on besides its device: the serial layer, the views' wait, the stop signal
// and the check's watchdog. The command runs on the real ones; a test on its own.
struct UpdateSurroundings {
    // The POSIX serial layer when none.
    std::shared_ptr<platform::SerialPlatform> platform{};
    update::EventWait wait = update::WaitForEvents;
    // The stop signal that has arrived, or 0 (StopSignal).
    std::function<int()> stopSignal = StopSignal;
    std::chrono::milliseconds watchdog = update::kWatchdogInterval;
    update::ReadBackPace readBack{};
};

// One device's update without a window: the window's update session, driven as a technician
// drives the window (the connect button, then the transfer button as soon as the check has
// been accepted), with what the window shows going to a Report. Unlike the window it never
// waits forever: the 10 s watchdog ends the check, and the session gives LOADER and PROGRAM
// each the time limit of the options. With --skip-if-current it sends nothing to a device that
// already runs the image's version; with --verify it reads the version back after PROGRAM
// (VersionReadBack) and ends with status::kVerifyFailed when it is not the image's or cannot be
// read; the update's record then ends only after the read-back. It ends the application's event
// loop, and Status() then says with what exit status. The session's view records the check and the
// update as the window's does; the ends that it records without wording them (a failed line, a time
// limit, a stop signal, a skip, a read-back) are worded and recorded here.
class DeviceUpdate final : private update::UpdateView {
public:
    // Updates the first of the options' ports, with the device's password.
    DeviceUpdate(const Options& options, update::ShiftJisText password,
                 const firmware::LineStore& image, const LoadedImage& loaded, Report& report,
                 UpdateSurroundings surroundings = {});
    ~DeviceUpdate() override;
    DeviceUpdate(const DeviceUpdate&) = delete;
    DeviceUpdate& operator=(const DeviceUpdate&) = delete;

    // Starts the check; call once the event loop runs.
    void Start();
    // A stop signal (stop_signals.h), seen by the event loop: the session stops (before the
    // upload at once, during it after the current line, while it waits for PROGRAM at once), as
    // does the read-back. Either way the command ends with the signal's status, saying what the
    // device may now hold.
    void Interrupt();
    // The exit status that the update ended with, once the event loop has returned; a loop that
    // ended without it is a failure of the command.
    int Status() const { return status_; }

private:
    void Finish(int status, const std::string& message = {});
    // Finish for an end that the view is not told of: the record's check or update under way
    // ends with outcome and the same message.
    void FinishUnseen(int status, update::Outcome outcome, const std::string& message);
    // Runs a handler of the session; what escapes it is a line that failed. A line that has
    // gone (an adapter unplugged, a hung-up line) is said so in the message.
    template <typename Handler> void Handled(Handler handler);
    // Ends the command for an error that escaped a handler, here or in the port's notification.
    void LineFailed(std::exception_ptr error);
    // While the last bytes go out, their progress; then, every second until PROGRAM, that the
    // device programs.
    void ReportWait();
    // Ends the command for the stop signal that has arrived; the device may hold what
    // whatItHolds says.
    void Stopped(const std::string& whatItHolds);
    // The device already runs the image's version: the record and the report say so, and the
    // command ends with nothing sent.
    void Skip(const std::string& deviceVersion);
    // After PROGRAM: the device's version read back from the next pass of the event loop on, and
    // the command's end by it.
    void ReadBack();
    void ReadBackAnswered(const update::ShiftJisText& deviceVersion);
    void ReadBackFailed(const update::ReadBackFailure& why);
    // What the device may hold when the command ends now, and what to do about it.
    std::string WhatTheDeviceMayHold() const;
    static std::string HoldingText(const update::DeviceHolding& holding);
    // Why the line failed with errno error, and what the device may hold.
    std::string LineError(int error) const;

    // What the window shows.
    void ShowCheckStarted(const update::ShiftJisText&, const update::UpdateSettings&) override {}
    void ShowPortOpened(const std::string& path) override;
    void ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) override;
    void ShowCheckWriteFailed(int error) override;
    void ShowNotConnected() override;
    // The failure that follows ends the command (LineFailed).
    void ShowCheckLineFailed() override {}
    void SetWrongPasswordMessage() override;
    // A refused password ends the command: there is no next check.
    void KeepSpeed(std::int32_t) override {}
    void ShowSpeedFound(std::int32_t baud) override;
    void ShowConnected(const update::ShiftJisText& deviceVersion) override;
    void ShowTransferRequested() override {}
    void ShowLoaderReady() override;
    void ShowUploadStarted(int lineCount) override;
    void ShowUploadProgress(const update::UploadProgress& progress) override;
    void ShowAllLinesWritten() override;
    // A time limit that ran out, or a stop (Interrupt): the command ends with it.
    void ShowGivenUp(const update::GivenUp& end) override;
    // Also passes a stop signal on to the session, so that the upload sees it at its next line.
    void KeepPainting() override;
    void ShowFinished() override;
    void StartSpeedSearch() override;
    void StopSpeedSearch() override { speedSearch_.stop(); }
    void StartWatchdog() override;
    void StopWatchdog() override { watchdog_.stop(); }
    void StartTimeLimit(std::chrono::milliseconds limit) override { timeLimit_.start(limit); }
    void StopTimeLimit() override { timeLimit_.stop(); }
    void Delay(int ms) override;

    Options options_;
    UpdateSurroundings surroundings_;
    // The port of options_ as the session opens it.
    update::UpdateSettings settings_;
    const firmware::LineStore& image_;
    const update::ShiftJisText& fileVersion_;
    Report& report_;
    comm::TComm comm_;
    update::RecordingView recorder_;
    update::UpdateSession session_;
    QTimer speedSearch_;
    QTimer watchdog_;
    // The session's limit of the wait for LOADER or PROGRAM.
    QTimer timeLimit_;

    // Ticks while the command waits for PROGRAM, for ReportWait.
    QTimer waitTicker_;
    // The speed at which the device answered the check, and the device node that the port
    // opened, for the read-back.
    std::int32_t speedFound_ = 0;
    std::string openedNode_;
    std::optional<platform::NodeIdentity> openedIdentity_;
    // From PROGRAM on, with verify.
    std::optional<update::VersionReadBack> readBack_;

    bool finished_ = false;
    int status_ = status::kFailed;
    // Since every byte reached the line.
    QElapsedTimer programming_;
    // The upload lets the event loop run (stop signals, timers), as the window paints.
    update::EventThrottle events_{QEventLoop::AllEvents};
};

} // namespace nr::cli
