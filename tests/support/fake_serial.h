#pragma once

#include "platform/serial.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nr::platform {

// A serial platform for tests: it records every call except WaitEvent as one line of text,
// answers from values the test sets, and fails the operations the test names with the errno
// value it names. One port can be open at a time; a call with any other handle fails with EBADF
// and is recorded with " [bad handle]".
//
// Recorded texts: "CreateEvent", "CloseEvent <event>", "Open <name>", "Close", "SetupQueues
// <in> <out>", "Purge <flags>", "SetTimeouts <interval> <read mult> <read const> <write mult>
// <write const>", "GetState", "SetState" (the record is kept in StatesSet), "GetMask",
// "SetMask <mask>", "GetStatus", "GetOutQueue", "WaitOutQueue <limit>", "Read <count>", "Write
// <count>", "Escape SetDtr|ClrDtr|SetRts|ClrRts", "GetModemStatus". Numbers are decimal.
// WaitOutQueue and Write call their wait hook, when one is given, once before they act.
class RecordingPlatform final : public SerialPlatform {
public:
    static constexpr EventHandle kFirstEvent = 100;
    static constexpr PortHandle kPortHandle = 7;

    std::vector<std::string> Calls() const;
    void ClearCalls();
    std::vector<Dcb> StatesSet() const;
    // The bytes of the writes that succeeded, in order.
    std::string Written() const;

    // Makes the nth call of op from now on fail with error (the op is named as in the recorded
    // text: "Open", "SetState", ...), or every call of it.
    void FailOn(const std::string& op, int nth = 1, int error = EIO);
    void FailAlways(const std::string& op, int error = EIO);

    // What the port answers.
    void SetLineState(const Dcb& state);
    Dcb LineState() const;
    void SetStatus(CommStatus status);
    void SetModemStatus(std::uint32_t status);
    void AddReadData(const std::string& bytes);
    // The result of the next writes that do not fail by FailOn.
    void SetWriteResult(IoResult result);
    std::uint32_t Mask() const;
    bool IsOpen() const;

    // Line events: the next wait reports word; FailWaits makes pending and later waits fail,
    // as for a vanished device.
    void PushEvent(std::uint32_t word);
    void FailWaits();
    // How many pushed words waits have reported so far.
    int EventsTaken() const;
    // Whether a WaitEvent is blocked right now.
    bool Waiting() const;
    // Waits at most timeout for a WaitEvent to block; whether one is blocked.
    bool AwaitWaiting(std::chrono::milliseconds timeout) const;

    Result<EventHandle> CreateEvent() override;
    Status CloseEvent(EventHandle event) override;
    // A refused open fails at its open step with EBUSY on "/dev/fake".
    OpenResult Open(std::string_view name) override;
    Status Close(PortHandle port, const WaitHook& whileDraining) override;
    Status SetupQueues(PortHandle port, std::uint32_t inQueue, std::uint32_t outQueue) override;
    Status Purge(PortHandle port, std::uint32_t flags) override;
    Status SetTimeouts(PortHandle port, const CommTimeouts& timeouts) override;
    Result<Dcb> GetState(PortHandle port) override;
    Status SetState(PortHandle port, const Dcb& state) override;
    Result<std::uint32_t> GetMask(PortHandle port) override;
    Status SetMask(PortHandle port, std::uint32_t mask) override;
    Result<std::uint32_t> WaitEvent(PortHandle port) override;
    Result<CommStatus> GetStatus(PortHandle port) override;
    Result<std::uint32_t> GetOutQueue(PortHandle port) override;
    Status WaitOutQueue(PortHandle port, std::size_t limit, const WaitHook& whileWaiting) override;
    IoResult Read(PortHandle port, void* buffer, std::size_t count) override;
    IoResult Write(PortHandle port, const void* buffer, std::size_t count,
                   const WaitHook& whileWaiting) override;
    Status Escape(PortHandle port, EscapeFunction function) override;
    Result<std::uint32_t> GetModemStatus(PortHandle port) override;

private:
    // Records the call and says whether it goes ahead: 0, or EBADF for a bad handle, or the
    // error of a failure the test asked for. Called with mutex_ held.
    int Record(const std::string& op, const std::string& arguments, PortHandle port);
    int Record(const std::string& op, const std::string& arguments = {});

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<Dcb> statesSet_;
    std::string written_;
    std::map<std::string, int> seen_;
    // The op's failing call (its count among the op's calls, 0 for every call) and its error.
    struct Failure {
        int at = 0;
        int error = 0;
    };
    std::map<std::string, Failure> failures_;

    PortHandle open_ = kInvalidHandle;
    EventHandle nextEvent_ = kFirstEvent;
    Dcb line_;
    CommStatus status_;
    std::uint32_t modemStatus_ = 0;
    std::string readData_;
    std::optional<IoResult> writeResult_;
    std::uint32_t mask_ = 0;
    std::uint64_t generation_ = 0;
    std::deque<std::uint32_t> events_;
    bool waitsFail_ = false;
    int eventsTaken_ = 0;
    int waiting_ = 0;
};

} // namespace nr::platform
