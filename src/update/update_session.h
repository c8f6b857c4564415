#pragma once

#include "comm/comm.h"
#include "firmware/line_store.h"
#include "update/line_progress.h"
#include "update/shift_jis_text.h"
#include "update/update_settings.h"
#include "update/update_view.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nr::update {

// The codes of UpdateState, with the numbers and names they have always had; 3 and 4 do not
// occur.
enum class UpdateStateCode : int {
    usIdle = 0,         // received text is stored but not analysed
    usChecking = 1,     // version request sent; waiting for the version reply
    usConnected = 2,    // version accepted; waiting for the user to start the transfer
    usAwaitLoader = 5,  // update request sent; waiting for "LOADER"
    usAwaitProgram = 6, // image sent; waiting for "PROGRAM"
};

// The conversation with the device: the connection check with its speed search, password
// retry and watchdog, then the transfer of the image. Its operations run on the main thread one
// at a time; the window calls them from its buttons, timers and the port's notifications, the
// command from its own.
class UpdateSession {
public:
    // The rates of the automatic speed search, in the order they are tried.
    static constexpr std::int32_t kFirstSearchRate = 57600;
    static constexpr std::int32_t kSecondSearchRate = 9600;
    static constexpr std::int32_t kLastSearchRate = 38400;

    UpdateSession(UpdateView& view, comm::TComm& comm, const firmware::LineStore& image,
                  const ShiftJisText& fileVersion);

    // Starts a check with these settings, which the transfer after it keeps.
    void StartCheck(const UpdateSettings& settings);
    // One step of the speed search.
    void NextSearchRate();
    // The watchdog: no accepted reply in time.
    void NoAnswerInTime();
    // Asks the device for its loader, once the check has been accepted.
    void RequestTransfer();
    // The port's receive notification: collects the bytes and analyses them.
    void Receive(std::uint16_t size);
    // The port's notification that the line has gone (the port is closed already): a check or
    // update under way ends with ECommReadWriteError(Error), as a write that meets the failure
    // ends it, rather than wait for a reply that cannot come.
    //
    // A check ends so the same way wherever the line fails, from the button on (the wait before
    // the first request included) until it is accepted or refused, whether this notification
    // or a read or write of the check meets the failure: the search and the watchdog stop, the
    // port is closed, the view shows ShowCheckLineFailed, and ECommReadWriteError goes to the
    // error report once.
    void LineFailed(int error);
    // The view's time limit has run out: an update that still waits for LOADER or PROGRAM is
    // given up (ShowGivenUp with kTimeout); anything else goes on.
    void TimeLimitReached();
    // Stops what is under way, for its owner (the command's stop signal): the upload before its
    // next line, anything else at once. The port is closed, nothing more is sent, and the view
    // is told ShowGivenUp with kInterrupted.
    void Stop();
    // A stop that waits for the upload's next line: a view's wait may end early for it.
    bool StopPending() const { return stopPending_; }

    // What the last check was started with.
    const UpdateSettings& Settings() const { return settings_; }
    UpdateStateCode UpdateState() const { return updateState_; }
    int RetryCount() const { return retryCount_; }
    const std::string& ReceiveBuffer() const { return receiveBuffer_; }
    const std::string& DeviceVersion() const { return deviceVersion_; }
    // How far the upload under way or last made has come now; all zero before the first line.
    // Asked again while the last bytes go out, it shows them reach the line.
    UploadProgress Progress() const;
    // What the device may hold now, by what of the transfer has been written.
    DeviceHolding Holding() const;
    // From the upload's start (its wait before the first line included) until it stops, fails
    // or has written the end mark: a stop asked for meanwhile is seen before the next line.
    bool Uploading() const { return uploading_; }

private:
    // The start of the check failed for another reason than a line gone: it is called off as a
    // port that cannot be opened, or, where the version request's write failed with errno
    // error, as that write.
    void CheckCalledOff(std::optional<int> writeError = std::nullopt);
    // Ends what is under way so: the timers stop, the port closes, and the view is told what
    // the device may hold.
    void GiveUp(Outcome outcome, std::chrono::milliseconds limit = {});
    // The update has ended: the device has answered PROGRAM.
    bool ProgramSeen() const;
    // Ends the check under way for a line gone with errno error (LineFailed), throwing the
    // error for the report.
    [[noreturn]] void CheckLineFailed(int error);
    // Runs a handler's step; a line that its read or write finds gone while a check is under
    // way ends the check (CheckLineFailed).
    template <typename Step> void CheckStep(Step step);
    void SendCommand(std::string_view text);
    void ReceiveCommand();
    void AnalyseVersionReply();
    void PasswordRefused();
    void Romverup();
    // Writes the line of this index, the end mark for the line count, and tells the view.
    void WriteUploadLine(int position);
    // The device the port has opened, as the user would look for it.
    std::string OpenedPath() const;

    UpdateView& view_;
    comm::TComm& comm1_;
    const firmware::LineStore& image_;
    const ShiftJisText& fileVersion_;
    UpdateSettings settings_;

    UpdateStateCode updateState_ = UpdateStateCode::usIdle;
    // From the connect button until the check is accepted, refused, called off or its line
    // fails; the wait before the first request, in state usIdle, included.
    bool checkUnderway_ = false;
    // Checks that a failed line has ended: a check that waits in Delay sees whether its own
    // has ended meanwhile, even when the user has started another since.
    int lineFailures_ = 0;
    int retryCount_ = 0;
    std::string receiveBuffer_;
    std::string deviceVersion_;
    // The upload under way or last made: what of it has reached the line.
    std::optional<LineProgress> upload_;
    // How far the transfer has come, by what was written: the image lines written are those
    // of progressShown_ while the stage is kLoaderAwaited.
    DeviceHolding::Stage transferStage_ = DeviceHolding::Stage::kNothingSent;
    bool uploading_ = false;
    bool stopPending_ = false;
    // What the view was last told of the upload: the line written last, and how far the upload
    // had reached the line when the driver was last asked (progressTaken_).
    UploadProgress progressShown_;
    LineProgress::Clock::time_point progressTaken_{};
};

} // namespace nr::update
