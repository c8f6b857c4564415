// The Win32 implementation of SerialPlatform: a table of handles, each naming one Win32Port,
// that every operation looks up before it forwards. On Windows "COMn" is the port itself.

#include "platform/com_number.h"
#include "platform/port_table.h"
#include "platform/serial.h"
#include "platform/win32_port.h"

#include <cerrno>

namespace nr::platform {
namespace {

// Keeps no state but the table; settings, mask and pending waits live in each Win32Port, whose
// Status, Result or IoResult passes through unchanged, with errors as errno values.
class Win32Platform final : public SerialPlatform {
public:
    Result<EventHandle> CreateEvent() override { return {.value = ports_.NewEvent()}; }

    // Succeeds for any handle, as nothing is released here.
    Status CloseEvent(EventHandle) override { return {}; }

    OpenResult Open(std::string_view name) override {
        const int number = ComNumber(name);
        // ComNumber gives 0 for a name that is no COM port, which fails before any device is
        // touched.
        if (number == 0) {
            return {kInvalidHandle, StepFailed(OpenStep::kNoDevice, ENODEV)};
        }
        OpenedWin32Port opened = Win32Port::Open(number);
        if (!opened.port) {
            return {kInvalidHandle, std::move(opened.failure)};
        }
        // Only a port that opened completely enters the table, so a handle never names a
        // half-opened one.
        return {ports_.Add(std::move(opened.port)), {}};
    }

    Status Close(PortHandle handle, const WaitHook& whileDraining) override {
        return ports_.With(handle, [&](Win32Port& port) {
            // The handle is forgotten before the drain, which can last until the output stalls.
            // The port is still used afterwards, so With must keep it alive beyond its table
            // entry.
            ports_.Forget(handle);
            return port.Close(whileDraining);
        });
    }

    Status SetupQueues(PortHandle handle, std::uint32_t inQueue, std::uint32_t outQueue) override {
        // A driver that refuses the sizes still gives success.
        return ports_.With(handle,
                           [&](Win32Port& port) { return port.SetupQueues(inQueue, outQueue); });
    }

    Status Purge(PortHandle handle, std::uint32_t flags) override {
        return ports_.With(handle, [&](Win32Port& port) { return port.Purge(flags); });
    }

    Status SetTimeouts(PortHandle handle, const CommTimeouts& timeouts) override {
        return ports_.With(handle, [&](Win32Port& port) { return port.SetTimeouts(timeouts); });
    }

    Result<Dcb> GetState(PortHandle handle) override {
        return ports_.With(handle, [](Win32Port& port) { return port.GetState(); });
    }

    Status SetState(PortHandle handle, const Dcb& state) override {
        return ports_.With(handle, [&](Win32Port& port) { return port.SetState(state); });
    }

    Result<std::uint32_t> GetMask(PortHandle handle) override {
        // Reads the stored mask without asking the driver.
        return ports_.With(handle, [](Win32Port& port) { return Result{.value = port.Mask()}; });
    }

    Status SetMask(PortHandle handle, std::uint32_t mask) override {
        // Also ends a pending WaitEvent, which then returns no events and no error.
        return ports_.With(handle, [&](Win32Port& port) { return port.SetMask(mask); });
    }

    Result<std::uint32_t> WaitEvent(PortHandle handle) override {
        // Blocks until an event in the mask arrives, the mask is set again or the port closes; a
        // mask of 0 gives EINVAL.
        return ports_.With(handle, [](Win32Port& port) { return port.WaitEvent(); });
    }

    Result<CommStatus> GetStatus(PortHandle handle) override {
        return ports_.With(handle, [](Win32Port& port) { return port.GetStatus(); });
    }

    // ClearCommError answers both queues in one question.
    Result<std::uint32_t> GetOutQueue(PortHandle handle) override {
        const Result<CommStatus> status = GetStatus(handle);
        return {.value = status.value.OutQueue, .error = status.error};
    }

    Status WaitOutQueue(PortHandle handle, std::size_t limit,
                        const WaitHook& whileWaiting) override {
        // A limit of 0 waits for an empty queue; one that stops shrinking for the stall limit
        // gives ETIMEDOUT.
        return ports_.With(handle,
                           [&](Win32Port& port) { return port.WaitOutQueue(limit, whileWaiting); });
    }

    IoResult Read(PortHandle handle, void* buffer, std::size_t count) override {
        // A read whose time is up returns what it has, possibly 0 bytes, without an error.
        return ports_.With(handle, [&](Win32Port& port) { return port.Read(buffer, count); });
    }

    IoResult Write(PortHandle handle, const void* buffer, std::size_t count,
                   const WaitHook& whileWaiting) override {
        // The port writes pieces of at most 1024 bytes: 2500 go out as 1024, 1024 and 452 when
        // each is taken whole. After a failure the result still counts the bytes that went out.
        return ports_.With(
            handle, [&](Win32Port& port) { return port.Write(buffer, count, whileWaiting); });
    }

    Status Escape(PortHandle handle, EscapeFunction function) override {
        return ports_.With(handle, [&](Win32Port& port) { return port.Escape(function); });
    }

    Result<std::uint32_t> GetModemStatus(PortHandle handle) override {
        return ports_.With(handle, [](Win32Port& port) { return port.GetModemStatus(); });
    }

private:
    PortTable<Win32Port> ports_;
};

} // namespace

std::shared_ptr<SerialPlatform> MakeWin32Platform() {
    // Each call builds a platform with its own empty table, so a handle must go back to the
    // platform that gave it.
    return std::make_shared<Win32Platform>();
}

std::shared_ptr<SerialPlatform> MakeSystemPlatform() {
    return MakeWin32Platform();
}

} // namespace nr::platform
