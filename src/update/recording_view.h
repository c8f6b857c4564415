#pragma once

#include "update/outcome.h"
#include "update/update_record.h"
#include "update/update_view.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nr::update {

// A view that passes every call on to the real one and keeps the record of each check and
// update from what it is told: a check begins when it is shown as started and ends when the
// device is shown connected, the port could not be opened, the device is shown as not answering,
// or the password as wrong; an update begins when the transfer is asked for and ends when it is
// shown finished. What the view is not told of its owner reports: a failure of the line,
// a wait that the command gave up, an interrupt, the window closing.
//
// A check is recorded once, with the first of those ends that the user sees. When the watchdog
// says the device does not answer the check stays armed, and a reply may still connect it: that
// adds no second record of the check, but the device's version is kept for the update's record.
class RecordingView final : public UpdateView {
public:
    using Append = std::function<void(const UpdateRecord&)>;

    // program names the front end in the records ("window" or "command").
    RecordingView(UpdateView& view, std::string program, Append append = AppendUpdateRecord);

    // The image that the checks and updates from now on are recorded with.
    void SetImage(ImageFacts image) { image_ = std::move(image); }

    // The check or update under way ends so, if there is one.
    void Failed(Outcome outcome, std::string_view message);
    // The same for an exception that stopped it: kTimeout for a write that the device did not
    // take in time, kLineFailed for anything else; its message is the exception's.
    void Failed(std::exception_ptr error);
    // From now on an update that the device has programmed stays under way until ReadBackEnded
    // ends it, after the device's version has been read back (the command's --verify).
    void AwaitReadBack() { awaitReadBack_ = true; }
    // The update under way ends so, with the version the device answered after it programmed
    // as its version after: empty when none could be read.
    void ReadBackEnded(Outcome outcome, std::string_view message, const std::string& deviceVersion);
    // The check found that the device already runs the image's version: an update is recorded
    // with the outcome kSkipped, the device's version after as before, and nothing sent.
    void Skipped(std::string_view message);
    void Interrupted() { Failed(Outcome::kInterrupted, ""); }
    void Closed() { Failed(Outcome::kClosed, ""); }

    void ShowCheckStarted(const ShiftJisText& fileVersion, const UpdateSettings& settings) override;
    void ShowPortOpened(const std::string& path) override { view_.ShowPortOpened(path); }
    std::optional<std::int32_t> SpeedAfterWait(const UpdateSettings& settings) const override {
        return view_.SpeedAfterWait(settings);
    }
    void ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) override;
    void ShowCheckWriteFailed(int error) override;
    void ShowNotConnected() override;
    // Ends nothing: the error report that follows ends the record (Failed).
    void ShowCheckLineFailed() override { view_.ShowCheckLineFailed(); }
    void SetWrongPasswordMessage() override;
    void KeepSpeed(std::int32_t baud) override { view_.KeepSpeed(baud); }
    void ShowSpeedFound(std::int32_t baud) override { view_.ShowSpeedFound(baud); }
    void ShowConnected(const ShiftJisText& deviceVersion) override;
    void ShowTransferRequested() override;
    void ShowLoaderReady() override { view_.ShowLoaderReady(); }
    void ShowUploadStarted(int lineCount) override { view_.ShowUploadStarted(lineCount); }
    void ShowUploadProgress(const UploadProgress& progress) override {
        view_.ShowUploadProgress(progress);
    }
    void ShowAllLinesWritten() override { view_.ShowAllLinesWritten(); }
    // Ends nothing: its owner words the end and records it (Failed).
    void ShowGivenUp(const GivenUp& end) override { view_.ShowGivenUp(end); }
    void KeepPainting() override { view_.KeepPainting(); }
    void ShowFinished() override;
    void StartSpeedSearch() override { view_.StartSpeedSearch(); }
    void StopSpeedSearch() override { view_.StopSpeedSearch(); }
    void StartWatchdog() override { view_.StartWatchdog(); }
    void StopWatchdog() override { view_.StopWatchdog(); }
    void StartTimeLimit(std::chrono::milliseconds limit) override { view_.StartTimeLimit(limit); }
    void StopTimeLimit() override { view_.StopTimeLimit(); }
    void Delay(int ms) override { view_.Delay(ms); }

private:
    // The record of a check or update begins with what the last check found.
    void Begin(std::string kind);
    void End(Outcome outcome, std::string_view message);

    UpdateView& view_;
    std::string program_;
    Append append_;
    ImageFacts image_;
    bool awaitReadBack_ = false;
    // The port, the device's version and the version shown beside it, as the last check found.
    std::string comName_;
    std::string devicePath_;
    std::string versionBefore_;
    std::string versionAfter_;
    // The check or update under way, and when it began.
    std::optional<UpdateRecord> current_;
    std::chrono::steady_clock::time_point began_;
};

} // namespace nr::update
