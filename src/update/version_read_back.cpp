#include "update/version_read_back.h"

#include "comm/comm_errors.h"
#include "update/handled.h"

#include <exception>
#include <vector>

namespace nr::update {

VersionReadBack::VersionReadBack(comm::TComm& comm, const firmware::LineStore& image,
                                 const ShiftJisText& fileVersion, std::string devicePath,
                                 std::optional<platform::NodeIdentity> node, std::int32_t speed,
                                 ShiftJisText password, Ends ends, ReadBackPace pace,
                                 EventWait wait)
    : comm_(comm), image_(image),
      fileVersion_(fileVersion), settings_{.devicePath = std::move(devicePath),
                                           .speed = speed,
                                           .password = std::move(password)},
      node_(node), ends_(std::move(ends)), wait_(std::move(wait)) {
    watchdog_.setInterval(pace.tryPatience);
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout,
                     [this] { Guarded([this] { session_->NoAnswerInTime(); }); });
    pause_.setInterval(pace.pause);
    pause_.setSingleShot(true);
    QObject::connect(&pause_, &QTimer::timeout, [this] { Try(); });
}

void VersionReadBack::Start() {
    // The device is asked again on a port opened anew, as after the restart it may make: the
    // node that the update opened, whatever its name leads to now.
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

void VersionReadBack::Receive(comm::TComm*, std::uint16_t size) {
    if (!requested_) {
        // Before this try's request: an earlier try's late answer, or noise. Dropped.
        Guarded([&] {
            std::vector<char> dropped(size);
            comm_.ReadBuf(dropped.data(), size);
        });
        return;
    }
    Guarded([&] { session_->Receive(size); });
}

void VersionReadBack::LineFailed(comm::TComm*, int error) {
    // The port is closed: the try has failed, also in the session's wait before its request,
    // when the session itself would wait on for its watchdog. Before the start the first try
    // opens the port anew all the same.
    if (started_) {
        TryFailed(ReadBackFailure::Reason::kLineFailed, error);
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
    // A node gone fails in the open, in its own words; one made anew is not opened at all.
    if (const auto now = platform::IdentityOf(settings_.devicePath);
        now && node_ && *now != *node_) {
        TryFailed(ReadBackFailure::Reason::kNodeReplaced);
        return;
    }
    checking_ = true;
    requested_ = false;
    // A check of its own: nothing that an earlier try received or awaited carries over.
    session_.emplace(static_cast<UpdateView&>(*this), comm_, image_, fileVersion_);
    Guarded([this] { session_->StartCheck(settings_); });
    checking_ = false;
}

template <typename Step> void VersionReadBack::Guarded(Step step) {
    RunHandled(step, [this](std::exception_ptr escaped) {
        SortEscaped(
            escaped,
            [this](const comm::ECommReadWriteError& failed) {
                TryFailed(ReadBackFailure::Reason::kLineFailed, failed.ErrorCode);
            },
            [this](std::exception_ptr other) {
                TryFailed({.reason = ReadBackFailure::Reason::kError,
                           .path = settings_.devicePath,
                           .exception = other});
            });
    });
}

void VersionReadBack::TryFailed(ReadBackFailure::Reason reason, int error) {
    TryFailed({.reason = reason, .path = settings_.devicePath, .error = error});
}

void VersionReadBack::TryFailed(ReadBackFailure why) {
    if (stopped_) {
        return;
    }
    watchdog_.stop();
    requested_ = false;
    comm_.Disconnect();
    if (triesLeft_ > 0) {
        pause_.start();
        return;
    }
    stopped_ = true;
    QTimer::singleShot(0, [this, why = std::move(why)] {
        if (!cancelled_) {
            ends_.failed(why);
        }
    });
}

void VersionReadBack::ShowOpenFailure(const std::optional<platform::OpenFailure>& cause) {
    TryFailed({.reason = ReadBackFailure::Reason::kOpenFailed,
               .path = settings_.devicePath,
               .open = cause});
}

void VersionReadBack::ShowCheckWriteFailed(int error) {
    TryFailed(ReadBackFailure::Reason::kLineFailed, error);
}

void VersionReadBack::ShowConnected(const ShiftJisText& deviceVersion) {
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
    StartIfStopped(watchdog_);
}

void VersionReadBack::Delay(int ms) {
    wait_(ms, [this] { return stopped_; });
    // The session's wait after the open is the last step before its request: what is left on
    // the line goes, and the try's patience counts from the request.
    if (!stopped_ && comm_.IsOpen()) {
        comm_.PurgeInput();
        requested_ = true;
        watchdog_.start();
    }
}

} // namespace nr::update
