// The termios implementation of SerialPlatform: a table of handles, each naming one PosixPort,
// that every operation looks up before it forwards.

#include "platform/com_names.h"
#include "platform/port_table.h"
#include "platform/posix_port.h"
#include "platform/serial.h"

#include <cerrno>

namespace nr::platform {
namespace {

// Keeps no state but the table. The table's lock is released before a port's method runs, so a
// call that blocks on one port holds up no other, and calls on the same port can overlap.
class PosixPlatform final : public SerialPlatform {
public:
    Result<EventHandle> CreateEvent() override { return {.value = ports_.NewEvent()}; }

    // No record of events is kept, so any number is accepted.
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
        // The table becomes the port's only lasting owner; a failed open never gets this far and
        // uses up no handle.
        return {ports_.Add(std::move(opened.port)), {}};
    }

    Status Close(PortHandle handle, const WaitHook& whileDraining) override {
        return ports_.With(handle, [&](PosixPort& port) {
            // Forgetting comes first, so new calls fail while the output drains. With has let go
            // of the lock by now, which lets Forget take it, and its own reference keeps the port
            // alive. The handle is gone even when draining fails, so a close can't be tried again.
            ports_.Forget(handle);
            return port.Close(whileDraining);
        });
    }

    // Linux sizes its terminal buffers itself; the request is accepted and has no effect.
    Status SetupQueues(PortHandle handle, std::uint32_t, std::uint32_t) override {
        // The lookup still matters: an unknown handle gets EBADF.
        return ports_.With(handle, [](PosixPort&) { return Status{}; });
    }

    Status Purge(PortHandle handle, std::uint32_t flags) override {
        return ports_.With(handle, [&](PosixPort& port) { return port.Purge(flags); });
    }

    Status SetTimeouts(PortHandle handle, const CommTimeouts& timeouts) override {
        return ports_.With(handle, [&](PosixPort& port) {
            port.SetTimeouts(timeouts);
            // With needs an answer type with an error member to report EBADF, so a method that
            // returns nothing is wrapped in a Status.
            return Status{};
        });
    }

    Result<Dcb> GetState(PortHandle handle) override {
        return ports_.With(handle, [](PosixPort& port) { return port.GetState(); });
    }

    Status SetState(PortHandle handle, const Dcb& state) override {
        return ports_.With(handle, [&](PosixPort& port) { return port.SetState(state); });
    }

    Result<std::uint32_t> GetMask(PortHandle handle) override {
        return ports_.With(
            handle, [](PosixPort& port) { return Result<std::uint32_t>{.value = port.Mask()}; });
    }

    // Also ends a pending WaitEvent, which then succeeds with no events.
    Status SetMask(PortHandle handle, std::uint32_t mask) override {
        return ports_.With(handle, [&](PosixPort& port) {
            port.SetMask(mask);
            return Status{};
        });
    }

    // Blocks without a time limit until a masked event, a SetMask, a Close or a failure; a mask of
    // 0 fails with EINVAL.
    Result<std::uint32_t> WaitEvent(PortHandle handle) override {
        return ports_.With(handle, [](PosixPort& port) { return port.WaitEvent(); });
    }

    Result<CommStatus> GetStatus(PortHandle handle) override {
        return ports_.With(handle, [](PosixPort& port) { return port.GetStatus(); });
    }

    Result<std::uint32_t> GetOutQueue(PortHandle handle) override {
        return ports_.With(handle, [](PosixPort& port) { return port.GetOutQueue(); });
    }

    Status WaitOutQueue(PortHandle handle, std::size_t limit,
                        const WaitHook& whileWaiting) override {
        return ports_.With(handle,
                           [&](PosixPort& port) { return port.WaitOutQueue(limit, whileWaiting); });
    }

    // Running out of time is no error: 3 bytes of 10 come back as a count of 3 with error 0.
    IoResult Read(PortHandle handle, void* buffer, std::size_t count) override {
        return ports_.With(handle, [&](PosixPort& port) { return port.Read(buffer, count); });
    }

    IoResult Write(PortHandle handle, const void* buffer, std::size_t count,
                   const WaitHook& whileWaiting) override {
        return ports_.With(
            handle, [&](PosixPort& port) { return port.Write(buffer, count, whileWaiting); });
    }

    // Unlike SetState, this reports ENOTTY on a terminal without modem lines.
    Status Escape(PortHandle handle, EscapeFunction function) override {
        return ports_.With(handle, [&](PosixPort& port) { return port.Escape(function); });
    }

    Result<std::uint32_t> GetModemStatus(PortHandle handle) override {
        return ports_.With(handle, [](PosixPort& port) { return port.GetModemStatus(); });
    }

private:
    // Ports still here when the platform goes are closed by their destructors, which restore the
    // line but skip the draining of Close.
    PortTable<PosixPort> ports_;
};

} // namespace

// Each platform numbers its handles from 0, so a handle means nothing to another platform.
std::shared_ptr<SerialPlatform> MakePosixPlatform() {
    return std::make_shared<PosixPlatform>();
}

std::shared_ptr<SerialPlatform> MakeSystemPlatform() {
    return MakePosixPlatform();
}

} // namespace nr::platform
