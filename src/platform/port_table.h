#pragma once

// The handles of a serial platform's open ports, each naming one port object of the system's
// kind, and the numbers of its events. Handles are never reused, so a stale one fails with
// EBADF instead of reaching a newer port. Any thread.

#include "platform/serial.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace nr::platform {

template <typename Port> class PortTable {
public:
    // Reads and writes finish inside their call on every system (each port waits for its own
    // I/O), so an event has nothing to signal; the numbers only keep the component's open and
    // close sequence whole.
    EventHandle NewEvent() {
        std::lock_guard lock(mutex_);
        return nextEvent_++;
    }

    PortHandle Add(std::shared_ptr<Port> port) {
        std::lock_guard lock(mutex_);
        const PortHandle handle = nextPort_++;
        ports_.emplace(handle, std::move(port));
        return handle;
    }

    // Later calls with handle fail at once; one running holds the port until it returns.
    void Forget(PortHandle handle) {
        std::lock_guard lock(mutex_);
        ports_.erase(handle);
    }

    // Runs operation on the port of handle and returns its result, or fails with EBADF when no
    // port has that handle. The port stays alive until the operation returns, even when it is
    // closed meanwhile (a pending WaitEvent sees the close).
    template <typename Operation, typename Answer = std::invoke_result_t<Operation, Port&>>
    Answer With(PortHandle handle, Operation operation) {
        std::shared_ptr<Port> port;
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

private:
    std::mutex mutex_;
    std::unordered_map<PortHandle, std::shared_ptr<Port>> ports_;
    PortHandle nextPort_ = 0;
    EventHandle nextEvent_ = 0;
};

} // namespace nr::platform
