#pragma once

#include "platform/serial.h"
#include "update/outcome.h"
#include "update/shift_jis_text.h"
#include "update/update_settings.h"
#include "update/upload_progress.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nr::update {

// What the device may hold if its update ended now, as far as the session has sent it.
struct DeviceHolding {
    enum class Stage {
        kNothingSent,   // no update request: the device runs what it ran
        kLoaderAwaited, // the update request, but no image line: it may wait in its loader
        kPartialImage,  // linesWritten of lineCount image lines
        kWholeImage,    // every line and the end mark, but no PROGRAM seen
    };
    Stage stage = Stage::kNothingSent;
    int linesWritten = 0;
    int lineCount = 0;

    bool operator==(const DeviceHolding&) const = default;
};

// A check or update that the session gave up before its end: the port is closed and nothing
// more is sent.
struct GivenUp {
    // kTimeout: the time limit ran out while the device was awaited (its holding says which:
    // kLoaderAwaited for LOADER, kWholeImage for PROGRAM); kInterrupted: its owner stopped it.
    Outcome outcome = Outcome::kInterrupted;
    DeviceHolding holding{};
    // The limit that ran out, for kTimeout.
    std::chrono::milliseconds limit{};

    bool operator==(const GivenUp&) const = default;
};

// What the update shows on the window: its screens and overlays, its timers and its wait. The
// window implements it; the update logic knows no widgets.
//
// Only Delay and KeepPainting run the window's event loop, so only there can a timer, a button
// or a port notification run inside a handler of the update; every other method does what it
// says and returns. Texts are UTF-8 unless they are ShiftJisText.
class UpdateView {
public:
    virtual ~UpdateView() = default;

    // The message overlay shows "接続確認中" with its OK button disabled; the transfer screen's
    // "after" version becomes fileVersion and the transfer button is disabled. The check talks
    // to the port that settings name.
    virtual void ShowCheckStarted(const ShiftJisText& fileVersion,
                                  const UpdateSettings& settings) = 0;
    // The rate of the check under way, asked after the wait that follows the open, or none for
    // the speed search: settings.speed unless the view reads a box then, as the window does, so
    // that a rate chosen during the wait counts.
    virtual std::optional<std::int32_t> SpeedAfterWait(const UpdateSettings& settings) const {
        return settings.speed;
    }
    // The check has opened the port, at this device.
    virtual void ShowPortOpened(const std::string& path) = 0;
    // The message overlay shows, in red with OK enabled, why the check ended or stalls; a port
    // that could not be opened with the cause, when it is known.
    virtual void ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) = 0;
    // The port opened, but the check's version request could not be written (errno error, the
    // line still there): the check is called off, as for a port that cannot be opened.
    virtual void ShowCheckWriteFailed(int error) = 0;
    virtual void ShowNotConnected() = 0;
    // The line went away during the check: the overlay shows what ShowNotConnected shows, with
    // the port closed. The error report of the failure follows (the session throws it), and it
    // ends the record.
    virtual void ShowCheckLineFailed() = 0;
    // The message overlay's caption becomes the wrong-password message in red, OK enabled, but
    // it is not shown: it is still showing unless the user has dismissed it.
    virtual void SetWrongPasswordMessage() = 0;
    // After a refused password: the next check is to use this rate, at which the device
    // answered (the window's speed box shows it).
    virtual void KeepSpeed(std::int32_t baud) = 0;
    // The device has answered at this rate; ShowConnected follows.
    virtual void ShowSpeedFound(std::int32_t baud) = 0;
    // The overlay goes; the transfer screen shows the device's version and the progress panel.
    virtual void ShowConnected(const ShiftJisText& deviceVersion) = 0;

    // The transfer button is disabled and its hint hidden.
    virtual void ShowTransferRequested() = 0;
    // The device has answered LOADER: the upload starts after a short wait.
    virtual void ShowLoaderReady() = 0;
    // The progress bar starts at 0 of lineCount and the status says that data is sent.
    virtual void ShowUploadStarted(int lineCount) = 0;
    // After each line written: the progress bar goes to progress.position. The bar alone is
    // redrawn at once when its whole percentage changes; the rest of the window waits for
    // KeepPainting.
    virtual void ShowUploadProgress(const UploadProgress& progress) = 0;
    // The end mark has been written, after every line: once its bytes are out the device
    // programs what it received, and the wait for PROGRAM begins.
    virtual void ShowAllLinesWritten() = 0;
    // The session gave the update up (UpdateSession::TimeLimitReached, UpdateSession::Stop).
    virtual void ShowGivenUp(const GivenUp& end) = 0;
    // Runs the window's event loop for what is due, at most every 50 ms: it paints and runs its
    // timers while a handler works for long (the upload), but takes no input meanwhile.
    virtual void KeepPainting() = 0;
    // The finish text is uncovered and the transfer button becomes the finish button.
    virtual void ShowFinished() = 0;

    // The speed-search timer (2 s) and the answer watchdog (10 s). Starting a running timer
    // leaves its current interval running.
    virtual void StartSpeedSearch() = 0;
    virtual void StopSpeedSearch() = 0;
    virtual void StartWatchdog() = 0;
    virtual void StopWatchdog() = 0;
    // The limit of the transfer's wait for the device: for LOADER after the update request, for
    // PROGRAM after the image's end. When it runs out the view calls
    // UpdateSession::TimeLimitReached. Starting it again starts it anew.
    virtual void StartTimeLimit(std::chrono::milliseconds limit) = 0;
    virtual void StopTimeLimit() = 0;

    // Runs the window's event loop, input included, for more than ms milliseconds.
    virtual void Delay(int ms) = 0;
};

} // namespace nr::update
