/*
 * Plays a serial port from memory, so that a test can script its answers and read back what was
 * asked of it. Nearly every operation takes the one mutex, passes its name and arguments to
 * Record, and stops with the error that Record returns; otherwise it answers from the fields the
 * test has set or changes them. WaitEvent is the exception: it bypasses Record and blocks on the
 * condition variable until a pushed event, FailWaits, SetMask or Close ends the wait. Operations
 * on the port need a successful Open first, and a wait also needs a nonzero mask.
 */
#include "support/fake_serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nr::platform {
namespace {

// The separator is empty only while text is still empty, so {1024, 512} gives "1024 512" with no
// space at either end.
std::string Numbers(std::initializer_list<std::uint64_t> values) {
    std::string text;
    for (const auto value : values) {
        text += (text.empty() ? "" : " ") + std::to_string(value);
    }
    return text;
}

const char* EscapeName(EscapeFunction function) {
    switch (function) {
    case EscapeFunction::SetDtr:
        return "SetDtr";
    case EscapeFunction::ClrDtr:
        return "ClrDtr";
    case EscapeFunction::SetRts:
        return "SetRts";
    case EscapeFunction::ClrRts:
        return "ClrRts";
    }
    return "?";
}

} // namespace

std::vector<std::string> RecordingPlatform::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// The per-operation counts in seen_ stay, as do the failures asked for, so a failure set by FailOn
// still strikes at the call it was meant for.
void RecordingPlatform::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    statesSet_.clear();
}

std::vector<Dcb> RecordingPlatform::StatesSet() const {
    std::lock_guard lock(mutex_);
    return statesSet_;
}

std::string RecordingPlatform::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

// Turns the relative nth into an absolute count: after three SetState calls, nth 2 stores 5, so
// the fourth call passes, the fifth fails and the sixth passes again. An operation has one failure
// entry, so a later request replaces the earlier one.
void RecordingPlatform::FailOn(const std::string& op, int nth, int error) {
    std::lock_guard lock(mutex_);
    failures_[op] = {seen_[op] + nth, error};
}

// Counts start at 1, which leaves 0 free to mean every call.
void RecordingPlatform::FailAlways(const std::string& op, int error) {
    std::lock_guard lock(mutex_);
    failures_[op] = {0, error};
}

void RecordingPlatform::SetLineState(const Dcb& state) {
    std::lock_guard lock(mutex_);
    line_ = state;
}

Dcb RecordingPlatform::LineState() const {
    std::lock_guard lock(mutex_);
    return line_;
}

void RecordingPlatform::SetStatus(CommStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void RecordingPlatform::SetModemStatus(std::uint32_t status) {
    std::lock_guard lock(mutex_);
    modemStatus_ = status;
}

void RecordingPlatform::AddReadData(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    readData_ += bytes;
}

void RecordingPlatform::SetWriteResult(IoResult result) {
    std::lock_guard lock(mutex_);
    writeResult_ = result;
}

std::uint32_t RecordingPlatform::Mask() const {
    std::lock_guard lock(mutex_);
    return mask_;
}

bool RecordingPlatform::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_ != kInvalidHandle;
}

// Words queue up when no wait is pending, and later waits take them one at a time in order. The
// mask is not applied to them.
void RecordingPlatform::PushEvent(std::uint32_t word) {
    std::lock_guard lock(mutex_);
    events_.push_back(word);
    // Blocked waits and AwaitWaiting share this condition variable, so waking just one thread
    // could pick one whose condition still does not hold.
    changed_.notify_all();
}

void RecordingPlatform::FailWaits() {
    std::lock_guard lock(mutex_);
    waitsFail_ = true;
    changed_.notify_all();
}

int RecordingPlatform::EventsTaken() const {
    std::lock_guard lock(mutex_);
    return eventsTaken_;
}

bool RecordingPlatform::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

// Lets a test be sure that another thread is blocked in WaitEvent before it goes on. The mutex is
// released during the wait, which is what allows that thread to enter.
bool RecordingPlatform::AwaitWaiting(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
}

// Expects mutex_ to be held already, since the mutex is not recursive. The call is logged and
// counted before the failure is looked up, so failed calls show in Calls() too.
int RecordingPlatform::Record(const std::string& op, const std::string& arguments) {
    calls_.push_back(arguments.empty() ? op : op + " " + arguments);
    const int count = ++seen_[op];
    const auto failing = failures_.find(op);
    if (failing == failures_.end() || (failing->second.at != 0 && failing->second.at != count)) {
        return 0;
    }
    return failing->second.error;
}

// A call with a bad handle returns before it is counted, so it does not use up one of the calls
// that FailOn counts.
int RecordingPlatform::Record(const std::string& op, const std::string& arguments,
                              PortHandle port) {
    if (port != open_ || open_ == kInvalidHandle) {
        calls_.push_back((arguments.empty() ? op : op + " " + arguments) + " [bad handle]");
        return EBADF;
    }
    return Record(op, arguments);
}

Result<EventHandle> RecordingPlatform::CreateEvent() {
    std::lock_guard lock(mutex_);
    if (const int error = Record("CreateEvent"); error != 0) {
        return {.error = error};
    }
    return {.value = nextEvent_++};
}

Status RecordingPlatform::CloseEvent(EventHandle event) {
    std::lock_guard lock(mutex_);
    return {Record("CloseEvent", Numbers({static_cast<std::uint64_t>(event)}))};
}

OpenResult RecordingPlatform::Open(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Record comes first so that a refused open is logged as well. Its error serves only as a yes
    // or no here: the caller gets EBUSY whatever value the test named.
    if (Record("Open", std::string(name)) != 0 || open_ != kInvalidHandle) {
        return {kInvalidHandle, StepFailed(OpenStep::kOpen, EBUSY, "/dev/fake")};
    }
    open_ = kPortHandle;
    // Each open starts without a mask, so WaitEvent gives EINVAL until SetMask has set one.
    mask_ = 0;
    return {open_, {}};
}

Status RecordingPlatform::Close(PortHandle port, const WaitHook& whileDraining) {
    if (whileDraining) {
        // Runs before the mutex is taken, so the hook may call back into this object without
        // deadlock. It runs even if the close then fails.
        whileDraining(); // as a device that is slow to take the last bytes would make it
    }
    std::lock_guard lock(mutex_);
    if (const int error = Record("Close", {}, port); error != 0) {
        return {error};
    }
    open_ = kInvalidHandle;
    // Ends a pending wait, which compares this number with the one it began with.
    ++generation_;
    changed_.notify_all();
    return {};
}

Status RecordingPlatform::SetupQueues(PortHandle port, std::uint32_t inQueue,
                                      std::uint32_t outQueue) {
    std::lock_guard lock(mutex_);
    return {Record("SetupQueues", Numbers({inQueue, outQueue}), port)};
}

Status RecordingPlatform::Purge(PortHandle port, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    return {Record("Purge", Numbers({flags}), port)};
}

Status RecordingPlatform::SetTimeouts(PortHandle port, const CommTimeouts& t) {
    std::lock_guard lock(mutex_);
    return {Record(
        "SetTimeouts",
        Numbers({t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                 t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant}),
        port)};
}

Result<Dcb> RecordingPlatform::GetState(PortHandle port) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("GetState", {}, port); error != 0) {
        return {.error = error};
    }
    return {.value = line_};
}

Status RecordingPlatform::SetState(PortHandle port, const Dcb& state) {
    std::lock_guard lock(mutex_);
    // Kept before the outcome is known, so StatesSet also holds the states of calls that failed,
    // while line_ changes only on success.
    statesSet_.push_back(state);
    if (const int error = Record("SetState", {}, port); error != 0) {
        return {error};
    }
    line_ = state;
    return {};
}

Result<std::uint32_t> RecordingPlatform::GetMask(PortHandle port) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("GetMask", {}, port); error != 0) {
        return {.error = error};
    }
    return {.value = mask_};
}

Status RecordingPlatform::SetMask(PortHandle port, std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("SetMask", Numbers({mask}), port); error != 0) {
        return {error};
    }
    mask_ = mask;
    // Setting a mask ends a pending wait even if the mask is the same as before.
    ++generation_;
    changed_.notify_all();
    return {};
}

Result<std::uint32_t> RecordingPlatform::WaitEvent(PortHandle port) {
    std::unique_lock lock(mutex_);
    if (port != open_ || open_ == kInvalidHandle) {
        return {.error = EBADF};
    }
    if (mask_ == 0) {
        return {.error = EINVAL};
    }
    // Taken under the lock, so no SetMask or Close can slip in unnoticed between here and the
    // wait.
    const std::uint64_t generation = generation_;
    ++waiting_;
    // Wakes AwaitWaiting, which looks for a nonzero waiting_.
    changed_.notify_all();
    changed_.wait(lock,
                  [&] { return !events_.empty() || waitsFail_ || generation_ != generation; });
    --waiting_;
    // Checked first: a wait ended by SetMask or Close reports no error and takes no word, so a
    // queued event stays for the next wait. After that, FailWaits wins over queued events.
    if (generation_ != generation) {
        return {};
    }
    if (waitsFail_) {
        return {.error = EIO};
    }
    const std::uint32_t events = events_.front();
    events_.pop_front();
    ++eventsTaken_;
    return {.value = events};
}

Result<CommStatus> RecordingPlatform::GetStatus(PortHandle port) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("GetStatus", {}, port); error != 0) {
        return {.error = error};
    }
    return {.value = status_};
}

Result<std::uint32_t> RecordingPlatform::GetOutQueue(PortHandle port) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("GetOutQueue", {}, port); error != 0) {
        return {.error = error};
    }
    // The same count that GetStatus reports, so SetStatus sets both answers.
    return {.value = status_.OutQueue};
}

Status RecordingPlatform::WaitOutQueue(PortHandle port, std::size_t limit,
                                       const WaitHook& whileWaiting) {
    if (whileWaiting) {
        whileWaiting(); // as a device that is slow to take bytes would make it
    }
    std::lock_guard lock(mutex_);
    // Answers at once; the limit is only recorded, not compared with the queue's count.
    return {Record("WaitOutQueue", Numbers({limit}), port)};
}

IoResult RecordingPlatform::Read(PortHandle port, void* buffer, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("Read", Numbers({count}), port); error != 0) {
        return {0, error};
    }
    // With 4 bytes left and a count of 10, this read gives 4 bytes and the next gives 0 without an
    // error.
    const std::size_t taken = std::min(count, readData_.size());
    std::memcpy(buffer, readData_.data(), taken);
    readData_.erase(0, taken);
    return {taken, 0};
}

IoResult RecordingPlatform::Write(PortHandle port, const void* buffer, std::size_t count,
                                  const WaitHook& whileWaiting) {
    if (whileWaiting) {
        whileWaiting();
    }
    std::lock_guard lock(mutex_);
    if (const int error = Record("Write", Numbers({count}), port); error != 0) {
        return {0, error};
    }
    const IoResult result = writeResult_.value_or(IoResult{count, 0});
    // Capped at count so that a larger result set by the test cannot read past the buffer. With a
    // result of 3 for a 5-byte write, the first 3 bytes are kept and the caller sees a short
    // write.
    written_.append(static_cast<const char*>(buffer), std::min(result.transferred, count));
    return result;
}

Status RecordingPlatform::Escape(PortHandle port, EscapeFunction function) {
    std::lock_guard lock(mutex_);
    return {Record("Escape", EscapeName(function), port)};
}

Result<std::uint32_t> RecordingPlatform::GetModemStatus(PortHandle port) {
    std::lock_guard lock(mutex_);
    if (const int error = Record("GetModemStatus", {}, port); error != 0) {
        return {.error = error};
    }
    return {.value = modemStatus_};
}

} // namespace nr::platform
