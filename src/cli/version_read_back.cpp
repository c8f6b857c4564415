#include "cli/version_read_back.h"

#include "cli/language.h"
#include "comm/comm_errors.h"
#include "update/event_wait.h"

#include <cstring>
#include <exception>

namespace nr::cli {

VersionReadBack::VersionReadBack(comm::TComm& comm, const firmware::LineStore& image,
                                 const update::ShiftJisText& fileVersion, std::string portBoxText,
                                 std::int32_t speed, update::ShiftJisText password, Ends ends)
    : comm_(comm), portBoxText_(std::move(portBoxText)), speed_(speed),
      password_(std::move(password)), ends_(std::move(ends)),
      session_(*this, comm_, image, fileVersion) {
    watchdog_.setInterval(kTryPatience);
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout,
                     [this] { Guarded([this] { session_.Timer2Timer(); }); });
    pause_.setInterval(kPause);
    pause_.setSingleShot(true);
    QObject::connect(&pause_, &QTimer::timeout, [this] { Try(); });
}

void VersionReadBack::Start() {
    // The device is asked again on a port opened anew, as after the restart it may make.
    started_ = true;
    comm_.Disconnect();
    Try();
}

void VersionReadBack::Stop() {
    stopped_ = true;
    cancelled_ = true;
    watchdog_.stop();
    pause_.stop();
}

void VersionReadBack::Receive(comm::TComm* sender, std::uint16_t size) {
    Guarded([&] { session_.Comm1CommReceive(sender, size); });
}

void VersionReadBack::LineFailed(comm::TComm*, int error) {
    // The port is closed: the try has failed, also in the session's wait before its request,
    // when the session itself would wait on for its watchdog. Before the start the first try
    // opens the port anew all the same.
    if (started_) {
        TryFailed(comm::ECommReadWriteError(error).what());
    }
}

void VersionReadBack::Try() {
    if (stopped_) {
        return;
    }
    if (checking_) {
        // The last try's check is still in its wait after the open: a try never runs inside
        // another.
        pause_.start();
        return;
    }
    --triesLeft_;
    checking_ = true;
    Guarded([this] { session_.BitBtn1Click(); });
    checking_ = false;
}

template <typename Step> void VersionReadBack::Guarded(Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        TryFailed(error.what());
    } catch (...) {
        TryFailed(Tr("cli", "an unknown error"));
    }
}

void VersionReadBack::TryFailed(const std::string& why) {
    if (stopped_) {
        return;
    }
    watchdog_.stop();
    comm_.Disconnect();
    if (triesLeft_ > 0) {
        pause_.start();
        return;
    }
    stopped_ = true;
    QTimer::singleShot(0, [this, why] {
        if (!cancelled_) {
            ends_.failed(why);
        }
    });
}

void VersionReadBack::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    TryFailed(cause ? Tr("cli", "the port cannot be opened: %1 (errno %2)")
                          .Arg(std::strerror(cause->error))
                          .Arg(cause->error)
                          .Text()
                    : Tr("cli", "the port cannot be opened").Text());
}

void VersionReadBack::ShowConnected(const update::ShiftJisText& deviceVersion) {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    watchdog_.stop();
    // Told once the receive notification has ended, so that the owner may close the port.
    QTimer::singleShot(0, [this, deviceVersion] {
        if (!cancelled_) {
            ends_.answered(deviceVersion);
        }
    });
}

void VersionReadBack::StartWatchdog() {
    if (!watchdog_.isActive()) {
        watchdog_.start();
    }
}

void VersionReadBack::Delay(int ms) {
    update::WaitForEvents(ms, [this] { return stopped_; });
}

} // namespace nr::cli
