/*
 * Turns what the view is told about a check or update into a record, and hands the finished record
 * to append_. The overrides here pass the call to the wrapped view first, then open a record with
 * Begin or close it with End. At most one record is under way, held in current_; an end that
 * arrives with none under way records nothing. The port and versions from a check stay in members
 * after its record is closed, and the update that follows is recorded with them.
 */
#include "update/recording_view.h"

#include "comm/comm_errors.h"
#include "comm/open_cause.h"
#include "platform/com_names.h"
#include "update/captions.h"
#include "update/handled.h"
#include "update/shift_jis.h"

#include <cerrno>

namespace nr::update {

namespace {

// The text as the window shows it, in UTF-8.
std::string Utf8Of(const ShiftJisText& text) {
    return FromShiftJis(text).toStdString();
}

} // namespace

RecordingView::RecordingView(UpdateView& view, std::string program, Append append)
    : view_(view), program_(std::move(program)), append_(std::move(append)) {}

void RecordingView::Failed(Outcome outcome, std::string_view message) {
    End(outcome, message);
}

void RecordingView::Failed(std::exception_ptr error) {
    SortEscaped(
        error,
        [this](const comm::ECommReadWriteError& failed) {
            Failed(failed.ErrorCode == ETIMEDOUT ? Outcome::kTimeout : Outcome::kLineFailed,
                   failed.what());
        },
        [this](std::exception_ptr other) {
            // An exception that yields no message is recorded with an empty one.
            Failed(Outcome::kLineFailed, MessageOf(other).value_or(""));
        });
}

void RecordingView::ShowCheckStarted(const ShiftJisText& fileVersion,
                                     const UpdateSettings& settings) {
    view_.ShowCheckStarted(fileVersion, settings);
    // The port as the check will open it: the device given, with no COM name, or COMn and its
    // device now.
    if (settings.devicePath.empty()) {
        comName_ = "COM" + std::to_string(settings.comNumber);
        // Number 3 gives "COM3"; when that resolves to no device the path stays empty, and the
        // check is recorded all the same.
        devicePath_ = platform::ResolvePortName(comName_).value_or("").string();
    } else {
        comName_.clear();
        devicePath_ = settings.devicePath;
    }
    // Forgets the device of the previous check, so that a check that ends before an answer is
    // recorded with no version before.
    versionBefore_.clear();
    versionAfter_ = Utf8Of(fileVersion);
    // Begin copies the members set above, so it has to come after them.
    Begin("check");
}

void RecordingView::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    view_.ShowOpenFailure(cause);
    std::string message(captions::kCannotOpen);
    if (cause) {
        message += " " + comm::OpenCause(*cause);
    }
    End(Outcome::kOpenFailed, message);
}

void RecordingView::ShowCheckWriteFailed(int error) {
    view_.ShowCheckWriteFailed(error);
    // As the window shows it: a port that cannot be opened, with no cause of its own.
    End(Outcome::kOpenFailed, captions::kCannotOpen);
}

void RecordingView::ShowNotConnected() {
    view_.ShowNotConnected();
    End(Outcome::kNoAnswer, captions::kNotConnected);
}

void RecordingView::SetWrongPasswordMessage() {
    view_.SetWrongPasswordMessage();
    End(Outcome::kWrongPassword, captions::kWrongPassword);
}

void RecordingView::ShowConnected(const ShiftJisText& deviceVersion) {
    view_.ShowConnected(deviceVersion);
    versionBefore_ = Utf8Of(deviceVersion);
    // A reply that comes after ShowNotConnected finds the check's record already closed; the
    // member set above still carries the version to the next Begin.
    if (current_) {
        current_->versionBefore = versionBefore_;
    }
    End(Outcome::kConnected, captions::kPressTransfer);
}

void RecordingView::ShowTransferRequested() {
    view_.ShowTransferRequested();
    Begin("update");
}

void RecordingView::ShowFinished() {
    view_.ShowFinished();
    // The session repeats this call when more text arrives after PROGRAM. The first End empties
    // current_, so the repeats add no second record.
    if (!awaitReadBack_) {
        End(Outcome::kProgrammed, captions::kFinished);
    }
}

void RecordingView::ReadBackEnded(Outcome outcome, std::string_view message,
                                  const std::string& deviceVersion) {
    if (current_) {
        current_->versionAfter = deviceVersion;
    }
    End(outcome, message);
}

void RecordingView::Skipped(std::string_view message) {
    Begin("update");
    // Begin has just filled current_, so it needs no test here. This replaces the image's version
    // that Begin copied in.
    current_->versionAfter = versionBefore_;
    End(Outcome::kSkipped, message);
}

void RecordingView::Begin(std::string kind) {
    // One that was still under way when another began has been left by the user.
    End(Outcome::kInterrupted, "");
    // Set only after the End above, which still measures the abandoned record's duration from the
    // old began_. The steady clock keeps durations right when the system time is changed.
    began_ = std::chrono::steady_clock::now();
    current_ = UpdateRecord{.time = std::chrono::system_clock::now(),
                            .program = program_,
                            .kind = std::move(kind),
                            .comName = comName_,
                            .devicePath = devicePath_,
                            .versionBefore = versionBefore_,
                            .image = image_,
                            .outcome = {},
                            .message = {},
                            .duration = {},
                            .versionAfter = versionAfter_};
}

void RecordingView::End(Outcome outcome, std::string_view message) {
    if (!current_) {
        return;
    }
    UpdateRecord record = std::move(*current_);
    // Emptied before append_ runs, so nothing is left under way if that call throws.
    current_.reset();
    record.outcome = OutcomeWord(outcome);
    record.message = message;
    record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began_);
    append_(record);
}

} // namespace nr::update
