#pragma once

#include "comm/comm.h"
#include "firmware/line_store.h"
#include "platform/port_list.h"
#include "update/event_wait.h"
#include "update/shift_jis_text.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace nr::update {

// Why the last try of a read-back failed; its owner words it.
struct ReadBackFailure {
    enum class Reason {
        kNoAnswer,        // no answer within the try's patience
        kPasswordRefused, // the device refused the password
        kOpenFailed,      // the port did not open (open holds the cause, when known)
        kNodeReplaced,    // path leads to another node than the one the update opened
        kLineFailed,      // the line failed, or the request could not be written (error)
        kError,           // something else escaped a step of the check (exception)
    };
    Reason reason = Reason::kNoAnswer;
    // The device node tried.
    std::string path{};
    std::optional<platform::OpenFailure> open{};
    // errno, for kLineFailed.
    int error = 0;
    // What escaped, for kError.
    std::exception_ptr exception{};
};

// How long a read-back's try waits for its answer after its request, and the pause before the
// next try.
struct ReadBackPace {
    std::chrono::milliseconds tryPatience{3000};
    std::chrono::milliseconds pause{1000};
};

// The version of a device read back after it has programmed an image (--verify): the check of
// the window's session run again, at the speed found and with the same password, on the device
// node that the update opened (never a port name looked up again, which may lead to another
// device by now, nor a node made anew under the same name), so that the version is read as the
// check reads it. A device may restart after it programs: a try that gets no answer within the
// pace's tryPatience of its request, meets a port that does not open, a refused password or a
// failed line is made again after its pause, kTries times in all; then the read-back gives up. Each
// try is a check of its own: what is left on the line from an earlier try is dropped before its
// request, and only an answer that follows the request counts. It never sends more than version
// requests.
class VersionReadBack final : private UpdateView {
public:
    static constexpr int kTries = 3;

    // How it ends: answered with the device's version, or failed with why the last try failed.
    // Each is called once, from the event loop, outside the port's notifications.
    struct Ends {
        std::function<void(const ShiftJisText& version)> answered;
        std::function<void(const ReadBackFailure& why)> failed;
    };

    // wait is the views' Delay: WaitForEvents unless a test runs the events its own way.
    VersionReadBack(comm::TComm& comm, const firmware::LineStore& image,
                    const ShiftJisText& fileVersion, std::string devicePath,
                    std::optional<platform::NodeIdentity> node, std::int32_t speed,
                    ShiftJisText password, Ends ends, ReadBackPace pace = {},
                    EventWait wait = WaitForEvents);
    VersionReadBack(const VersionReadBack&) = delete;
    VersionReadBack& operator=(const VersionReadBack&) = delete;

    // Closes the port and makes the first try.
    void Start();
    // Ends every wait and try: nothing more is sent, and neither end is called.
    void Stop();
    // The port's notifications while the read-back runs; what fails in them fails the try.
    void Receive(comm::TComm* sender, std::uint16_t size);
    void LineFailed(comm::TComm* sender, int error);

private:
    void Try();
    void TryFailed(ReadBackFailure::Reason reason, int error = 0);
    void TryFailed(ReadBackFailure why);
    // Runs a step of the session; what escapes it fails the try.
    template <typename Step> void Guarded(Step step);

    void ShowCheckStarted(const ShiftJisText&, const UpdateSettings&) override {}
    void ShowPortOpened(const std::string&) override {}
    void ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) override;
    void ShowCheckWriteFailed(int error) override;
    void ShowNotConnected() override { TryFailed(ReadBackFailure::Reason::kNoAnswer); }
    // The failure that follows fails the try.
    void ShowCheckLineFailed() override {}
    void SetWrongPasswordMessage() override {
        TryFailed(ReadBackFailure::Reason::kPasswordRefused);
    }
    void KeepSpeed(std::int32_t) override {}
    void ShowSpeedFound(std::int32_t) override {}
    void ShowConnected(const ShiftJisText& deviceVersion) override;
    // The read-back never asks for a transfer.
    void ShowTransferRequested() override {}
    void ShowLoaderReady() override {}
    void ShowUploadStarted(int) override {}
    void ShowUploadProgress(const UploadProgress&) override {}
    void ShowAllLinesWritten() override {}
    void ShowGivenUp(const GivenUp&) override {}
    void KeepPainting() override {}
    void ShowFinished() override {}
    // The speed is fixed: the session never searches.
    void StartSpeedSearch() override {}
    void StopSpeedSearch() override {}
    void StartWatchdog() override;
    void StopWatchdog() override { watchdog_.stop(); }
    void StartTimeLimit(std::chrono::milliseconds) override {}
    void StopTimeLimit() override {}
    void Delay(int ms) override;

    comm::TComm& comm_;
    const firmware::LineStore& image_;
    const ShiftJisText& fileVersion_;
    // Each try's check: the node that the update opened, at the speed found, with its password.
    UpdateSettings settings_;
    // The node as the update opened it: one made anew under its name since is another device's.
    std::optional<platform::NodeIdentity> node_;
    Ends ends_;
    EventWait wait_;
    // The current try's check, made anew for each.
    std::optional<UpdateSession> session_;
    QTimer watchdog_;
    QTimer pause_;
    int triesLeft_ = kTries;
    bool started_ = false;
    // A try's check runs, in its wait after the open or later.
    bool checking_ = false;
    // The current try's request is on its way: from then on what arrives is its answer.
    bool requested_ = false;
    // No more tries: it has answered, given up or been stopped.
    bool stopped_ = false;
    // Stopped by the owner: neither end is called any more.
    bool cancelled_ = false;
};

} // namespace nr::update
