// The termios implementation of SerialPlatform: a table of handles, each naming one PosixPort,
// that every operation looks up before it forwards. Handles are never reused, so a stale one
// fails with EBADF instead of reaching a newer port.

#include "platform/com_names.h"
#include "platform/posix_port.h"
#include "platform/serial.h"

#include <cerrno>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace nr::platform {
namespace {

class PosixPlatform final : public SerialPlatform {
public:
    // Reads and writes finish inside their call, so an event has nothing to signal here; the
    // handles only keep the component's open and close sequence whole.
    Result<EventHandle> CreateEvent() override {
        std::lock_guard lock(mutex_);
        return {.value = nextEvent_++};
    }

    Status CloseEvent(EventHandle) override { return {}; }

    OpenResult Open(std::string_view name) override {
        const auto path = ResolvePortName(name);
        if (!path) {
            return {kInvalidHandle, StepFailed(OpenStep::kNoDevice, ENODEV)};
        }
        OpenedPort opened = PosixPort::Open(*path);
        if (!opened.port) {
            return {kInvalidHandle, std::move(opened.failure)};
        }
        std::lock_guard lock(mutex_);
        const PortHandle handle = nextPort_++;
        ports_.emplace(handle, std::move(opened.port));
        return {handle, {}};
    }

    Status Close(PortHandle handle, const WaitHook& whileDraining) override {
        return WithPort(handle, [&](PosixPort& port) {
            Forget(handle); // later calls fail at once; this one holds the port until it is closed
            return port.Close(whileDraining);
        });
    }

    // Linux sizes its terminal buffers itself; the request is accepted and has no effect.
    Status SetupQueues(PortHandle handle, std::uint32_t, std::uint32_t) override {
        return WithPort(handle, [](PosixPort&) { return Status{}; });
    }

    Status Purge(PortHandle handle, std::uint32_t flags) override {
        return WithPort(handle, [&](PosixPort& port) { return port.Purge(flags); });
    }

    Status SetTimeouts(PortHandle handle, const CommTimeouts& timeouts) override {
        return WithPort(handle, [&](PosixPort& port) {
            port.SetTimeouts(timeouts);
            return Status{};
        });
    }

    Result<Dcb> GetState(PortHandle handle) override {
        return WithPort(handle, [](PosixPort& port) { return port.GetState(); });
    }

    Status SetState(PortHandle handle, const Dcb& state) override {
        return WithPort(handle, [&](PosixPort& port) { return port.SetState(state); });
    }

    Result<std::uint32_t> GetMask(PortHandle handle) override {
        return WithPort(handle, [](PosixPort& port) { return Result{.value = port.Mask()}; });
    }

    Status SetMask(PortHandle handle, std::uint32_t mask) override {
        return WithPort(handle, [&](PosixPort& port) {
            port.SetMask(mask);
            return Status{};
        });
    }

    Result<std::uint32_t> WaitEvent(PortHandle handle) override {
        return WithPort(handle, [](PosixPort& port) { return port.WaitEvent(); });
    }

    Result<CommStatus> GetStatus(PortHandle handle) override {
        return WithPort(handle, [](PosixPort& port) { return port.GetStatus(); });
    }

    Result<std::uint32_t> GetOutQueue(PortHandle handle) override {
        return WithPort(handle, [](PosixPort& port) { return port.GetOutQueue(); });
    }

    Status WaitOutQueue(PortHandle handle, std::size_t limit,
                        const WaitHook& whileWaiting) override {
        return WithPort(handle,
                        [&](PosixPort& port) { return port.WaitOutQueue(limit, whileWaiting); });
    }

    IoResult Read(PortHandle handle, void* buffer, std::size_t count) override {
        return WithPort(handle, [&](PosixPort& port) { return port.Read(buffer, count); });
    }

    IoResult Write(PortHandle handle, const void* buffer, std::size_t count,
                   const WaitHook& whileWaiting) override {
        return WithPort(handle,
                        [&](PosixPort& port) { return port.Write(buffer, count, whileWaiting); });
    }

    Status Escape(PortHandle handle, EscapeFunction function) override {
        return WithPort(handle, [&](PosixPort& port) { return port.Escape(function); });
    }

    Result<std::uint32_t> GetModemStatus(PortHandle handle) override {
        return WithPort(handle, [](PosixPort& port) { return port.GetModemStatus(); });
    }

private:
    // Runs operation on the port of handle and returns its result, or fails with EBADF when no
    // port has that handle. The port stays alive until the operation returns, even when it is
    // closed meanwhile (a pending WaitEvent sees the close).
    template <typename Operation, typename Answer = std::invoke_result_t<Operation, PosixPort&>>
    Answer WithPort(PortHandle handle, Operation operation) {
        std::shared_ptr<PosixPort> port;
        {
            std::lock_guard lock(mutex_);
            const auto found = ports_.find(handle);
            if (found == ports_.end()) {
                return Answer{.error = EBADF};
            }
            port = found->second;
        }
        return operation(*port);
    }

    void Forget(PortHandle handle) {
        std::lock_guard lock(mutex_);
        ports_.erase(handle);
    }

    std::mutex mutex_;
    std::unordered_map<PortHandle, std::shared_ptr<PosixPort>> ports_;
    PortHandle nextPort_ = 0;
    EventHandle nextEvent_ = 0;
};

} // namespace

std::shared_ptr<SerialPlatform> MakePosixPlatform() {
    return std::make_shared<PosixPlatform>();
}

} // namespace nr::platform
