#include "update/update_session.h"

#include "platform/com_names.h"
#include "platform/trace.h"
#include "update/protocol.h"
#include "update/reply_analysis.h"
#include "update/reply_buffer.h"

#include <algorithm>
#include <memory>
#include <variant>

namespace nr::update {
namespace {

// While it lives, the writes of the port let the window paint as they wait for the device.
class PaintingWhileWriting {
public:
    PaintingWhileWriting(comm::TComm& comm, UpdateView& view) : comm_(comm) {
        comm_.OnWriteWait = [&view] {
            view.KeepPainting();
        };
    }
    ~PaintingWhileWriting() { comm_.OnWriteWait = nullptr; }
    PaintingWhileWriting(const PaintingWhileWriting&) = delete;
    PaintingWhileWriting& operator=(const PaintingWhileWriting&) = delete;

private:
    comm::TComm& comm_;
};

// The bytes of an upload: every line with its CR, and the end mark.
std::int64_t UploadBytes(const firmware::LineStore& image) {
    std::int64_t total = static_cast<std::int64_t>(kEndMark.size());
    for (std::size_t i = 0; i < image.Count(); ++i) {
        total += static_cast<std::int64_t>(image.Line(i).size() + sizeof kCr);
    }
    return total;
}

} // namespace

UpdateSession::UpdateSession(UpdateView& view, comm::TComm& comm, const firmware::LineStore& image,
                             const ShiftJisText& fileVersion)
    : view_(view), comm1_(comm), image_(image), fileVersion_(fileVersion) {}

void UpdateSession::StartCheck(const UpdateSettings& settings) {
    settings_ = settings;
    retryCount_ = 0;
    checkUnderway_ = true;
    view_.ShowCheckStarted(fileVersion_, settings_);
    // A port that an earlier check left open elsewhere is closed, so that the check talks to
    // the port now chosen rather than to the one the user left.
    if (comm1_.IsOpen() &&
        (comm1_.Port() != settings_.comNumber || comm1_.DevicePath() != settings_.devicePath)) {
        comm1_.Disconnect();
    }
    comm1_.SetPort(settings_.comNumber);
    comm1_.SetDevicePath(settings_.devicePath);
    platform::TraceSecret(settings_.password.Bytes()); // every request carries it
    try {
        view_.StartWatchdog();
        const bool wasOpen = comm1_.IsOpen();
        // The port opens at the rate it last had; the rate of this check is set after the wait.
        comm1_.Connect();
        if (!wasOpen) {
            view_.ShowPortOpened(OpenedPath());
        }
        const int lineFailures = lineFailures_;
        view_.Delay(1000);
        // A line that failed meanwhile has ended this check and been reported; a port closed
        // otherwise (the command stopped) gets nothing more either.
        if (lineFailures_ != lineFailures || !comm1_.IsOpen()) {
            return;
        }
        settings_.speed = view_.SpeedAfterWait(settings_);
        if (settings_.speed) {
            comm1_.SetBaudRate(*settings_.speed);
        } else {
            comm1_.SetBaudRate(kFirstSearchRate);
            view_.StartSpeedSearch();
        }
        updateState_ = UpdateStateCode::usChecking;
        checkUnderway_ = true; // again, if a reply has completed it during the wait
        SendCommand(VersionRequest(settings_.password.Bytes()));
    } catch (const comm::ECommOpenError&) {
        CheckCalledOff();
    } catch (const comm::ECommReadWriteError& error) {
        if (comm::IsLineGone(error.ErrorCode)) {
            CheckLineFailed(error.ErrorCode);
        }
        CheckCalledOff(error.ErrorCode);
    } catch (...) {
        // Anything else is called off all the same, and goes on to the error report.
        CheckCalledOff();
        throw;
    }
}

void UpdateSession::CheckCalledOff(std::optional<int> writeError) {
    // What was opened or started stays so; only the check is called off.
    view_.StopWatchdog();
    updateState_ = UpdateStateCode::usIdle;
    checkUnderway_ = false;
    if (writeError) {
        view_.ShowCheckWriteFailed(*writeError);
    } else {
        view_.ShowOpenFailure(comm1_.LastOpenFailure());
    }
}

void UpdateSession::CheckLineFailed(int error) {
    view_.StopSpeedSearch();
    view_.StopWatchdog();
    updateState_ = UpdateStateCode::usIdle;
    checkUnderway_ = false;
    ++lineFailures_;
    // A write that met the failure leaves the port open: the next check opens the device
    // afresh, an adapter plugged back in included.
    comm1_.Disconnect();
    view_.ShowCheckLineFailed();
    throw comm::ECommReadWriteError(error);
}

template <typename Step> void UpdateSession::CheckStep(Step step) {
    try {
        step();
    } catch (const comm::ECommReadWriteError& error) {
        if (checkUnderway_ && comm::IsLineGone(error.ErrorCode)) {
            CheckLineFailed(error.ErrorCode);
        }
        throw;
    }
}

void UpdateSession::NextSearchRate() {
    CheckStep([this] {
        view_.StopSpeedSearch();
        if (comm1_.BaudRate() == kSecondSearchRate) {
            comm1_.SetBaudRate(kLastSearchRate);
        }
        if (comm1_.BaudRate() == kFirstSearchRate) {
            comm1_.SetBaudRate(kSecondSearchRate);
            view_.StartSpeedSearch();
        }
        receiveBuffer_.clear();
        SendCommand(VersionRequest(settings_.password.Bytes()));
    });
}

void UpdateSession::NoAnswerInTime() {
    // The check stays armed: a valid reply that arrives later still completes it.
    view_.StopWatchdog();
    view_.ShowNotConnected();
}

void UpdateSession::RequestTransfer() {
    transferStage_ = DeviceHolding::Stage::kLoaderAwaited;
    progressShown_.position = -1;
    view_.ShowTransferRequested();
    view_.StartTimeLimit(settings_.loaderTimeout);
    updateState_ = UpdateStateCode::usAwaitLoader;
    SendCommand(UpdateRequest(settings_.password.Bytes()));
}

void UpdateSession::Receive(std::uint16_t size) {
    CheckStep([this, size] {
        // The whole zero-filled chunk goes to the buffer rule: its text ends at the first zero.
        std::string chunk(size, '\0');
        comm1_.ReadBuf(chunk.data(), size);
        receiveBuffer_ = AppendReceived(std::move(receiveBuffer_), chunk);
        if (updateState_ != UpdateStateCode::usIdle) {
            ReceiveCommand();
        }
    });
}

void UpdateSession::LineFailed(int error) {
    if (checkUnderway_) {
        CheckLineFailed(error);
    }
    view_.StopSpeedSearch();
    view_.StopWatchdog();
    view_.StopTimeLimit();
    const bool underway = updateState_ != UpdateStateCode::usIdle && !ProgramSeen();
    updateState_ = UpdateStateCode::usIdle;
    if (underway) {
        throw comm::ECommReadWriteError(error);
    }
}

void UpdateSession::TimeLimitReached() {
    if (updateState_ == UpdateStateCode::usAwaitLoader) {
        GiveUp(Outcome::kTimeout, settings_.loaderTimeout);
    } else if (updateState_ == UpdateStateCode::usAwaitProgram && !ProgramSeen()) {
        GiveUp(Outcome::kTimeout, settings_.programTimeout);
    }
}

void UpdateSession::Stop() {
    if (uploading_) {
        // Not inside a line's write: the upload sees it before its next line.
        stopPending_ = true;
        return;
    }
    GiveUp(Outcome::kInterrupted);
}

bool UpdateSession::ProgramSeen() const {
    // The buffer keeps it.
    return updateState_ == UpdateStateCode::usAwaitProgram && ContainsProgram(receiveBuffer_);
}

void UpdateSession::GiveUp(Outcome outcome, std::chrono::milliseconds limit) {
    view_.StopSpeedSearch();
    view_.StopWatchdog();
    view_.StopTimeLimit();
    updateState_ = UpdateStateCode::usIdle;
    checkUnderway_ = false;
    stopPending_ = false;
    // A handler that waits in Delay finds the port closed and sends nothing more.
    comm1_.Disconnect();
    view_.ShowGivenUp({.outcome = outcome, .holding = Holding(), .limit = limit});
}

void UpdateSession::SendCommand(std::string_view text) {
    comm1_.WriteText(text);
}

void UpdateSession::ReceiveCommand() {
    switch (updateState_) {
    case UpdateStateCode::usChecking:
        AnalyseVersionReply();
        break;
    case UpdateStateCode::usAwaitLoader:
        if (ContainsLoader(receiveBuffer_)) {
            receiveBuffer_.clear();
            view_.StopTimeLimit();
            view_.ShowLoaderReady();
            view_.Delay(500);
            // A port closed meanwhile (the line failed, the command stopped) gets nothing more.
            if (comm1_.IsOpen()) {
                Romverup();
            }
        }
        break;
    case UpdateStateCode::usAwaitProgram:
        // The buffer is kept: later text repeats this without further effect.
        if (ContainsProgram(receiveBuffer_)) {
            if (upload_) {
                upload_->Arrived();
            }
            view_.StopTimeLimit();
            view_.ShowFinished();
        }
        break;
    default:
        break;
    }
}

void UpdateSession::AnalyseVersionReply() {
    const VersionReply reply = update::AnalyseVersionReply(receiveBuffer_);
    if (std::holds_alternative<Refused>(reply)) {
        if (retryCount_ < 1) {
            receiveBuffer_.clear();
            SendCommand(VersionRequest(settings_.password.Bytes()));
            ++retryCount_;
        } else {
            PasswordRefused();
        }
    } else if (const auto* accepted = std::get_if<Accepted>(&reply)) {
        view_.StopWatchdog();
        view_.StopSpeedSearch();
        updateState_ = UpdateStateCode::usConnected;
        checkUnderway_ = false;
        deviceVersion_ = accepted->deviceVersion;
        view_.ShowSpeedFound(comm1_.BaudRate());
        view_.ShowConnected(ShiftJisText(deviceVersion_));
        receiveBuffer_.clear();
    }
}

void UpdateSession::PasswordRefused() {
    retryCount_ = 0;
    updateState_ = UpdateStateCode::usIdle;
    checkUnderway_ = false;
    // The timers stop first: the window paints while the close lets the last bytes go out.
    view_.StopSpeedSearch();
    view_.StopWatchdog();
    comm1_.Disconnect();
    receiveBuffer_.clear();
    view_.SetWrongPasswordMessage();
    // The next check uses the rate at which the device answered.
    view_.KeepSpeed(comm1_.BaudRate());
}

void UpdateSession::Romverup() {
    const int n = static_cast<int>(image_.Count());
    uploading_ = true;
    stopPending_ = false;
    // However it ends, stopped, failed or with the end mark written.
    const std::unique_ptr<bool, void (*)(bool*)> uploadEnds(&uploading_,
                                                            [](bool* flag) { *flag = false; });
    view_.ShowUploadStarted(n);
    view_.Delay(1000);
    if (!comm1_.IsOpen()) {
        return;
    }
    upload_.emplace(UploadBytes(image_), comm1_.CharacterTime());
    progressShown_ = {.position = -1};
    // n + 1 writes: every line with its CR, then the end mark. Each returns when the driver has
    // taken its bytes, so the device paces the upload; the window paints meanwhile, also while a
    // write waits for a device that holds the line.
    const PaintingWhileWriting painting(comm1_, view_);
    for (int i = 0; i <= n; ++i) {
        if (stopPending_) {
            // Called off: the device holds part of an image, and what it says later is only
            // stored.
            GiveUp(Outcome::kInterrupted);
            return;
        }
        WriteUploadLine(i);
        if (i == n) {
            updateState_ = UpdateStateCode::usAwaitProgram;
            transferStage_ = DeviceHolding::Stage::kWholeImage;
            uploading_ = false;
            view_.StartTimeLimit(settings_.programTimeout);
            view_.ShowAllLinesWritten();
        }
        view_.KeepPainting();
    }
    // A stop that came while the end mark went out ends the wait for PROGRAM that has begun.
    if (stopPending_) {
        GiveUp(Outcome::kInterrupted);
    }
}

void UpdateSession::WriteUploadLine(int position) {
    const std::string text = position < static_cast<int>(image_.Count())
                                 ? ImageLine(image_.Line(static_cast<std::size_t>(position)))
                                 : std::string(kEndMark);
    SendCommand(text);
    const auto now = LineProgress::Clock::now();
    upload_->Wrote(static_cast<std::int64_t>(text.size()), now);
    progressShown_.position = position;
    // The driver's output queue is asked at most every 10 ms: asking costs more system calls
    // than the line's write, and at any real rate nothing shown moves faster. In between the
    // view is told the line written and what had reached the line when last asked, which is
    // never ahead of it.
    constexpr std::chrono::milliseconds kQueueAskedEvery(10);
    if (position == 0 || now - progressTaken_ >= kQueueAskedEvery) {
        progressShown_ = Progress();
        progressTaken_ = now;
    }
    view_.ShowUploadProgress(progressShown_);
}

UploadProgress UpdateSession::Progress() const {
    if (!upload_) {
        return {};
    }
    const auto now = LineProgress::Clock::now();
    const std::int64_t onLine = upload_->OnLine(now, comm1_.OutQueueCount());
    const int lineCount = static_cast<int>(image_.Count());
    return {.position = progressShown_.position,
            .lines = std::min(upload_->WritesOnLine(onLine), lineCount),
            .lineCount = lineCount,
            .bytesSent = onLine,
            .totalBytes = upload_->Total(),
            .bytesPerSecond = upload_->BytesPerSecond(onLine, now),
            .timeLeft = upload_->TimeLeft(onLine)};
}

DeviceHolding UpdateSession::Holding() const {
    const int lineCount = static_cast<int>(image_.Count());
    if (transferStage_ == DeviceHolding::Stage::kLoaderAwaited && progressShown_.position >= 0) {
        return {.stage = DeviceHolding::Stage::kPartialImage,
                .linesWritten = progressShown_.position + 1,
                .lineCount = lineCount};
    }
    return {.stage = transferStage_, .linesWritten = 0, .lineCount = lineCount};
}

std::string UpdateSession::OpenedPath() const {
    if (!comm1_.DevicePath().empty()) {
        return comm1_.DevicePath();
    }
    const std::string name = "COM" + std::to_string(comm1_.Port());
    const auto path = platform::ResolvePortName(name);
    return path ? path->string() : name;
}

} // namespace nr::update
