#pragma once

#include <QObject>

#include <functional>
#include <memory>

// The event loop's watch on the stop signals (stop_signals.h), over what each system's waits
// watch (posix_stop_notifier.cpp, win32_stop_notifier.cpp).
namespace nr::cli {

// Calls stopped once, from the event loop, when the first stop signal has arrived; the watch
// ends with the object returned.
std::unique_ptr<QObject> NotifyStop(std::function<void()> stopped);

} // namespace nr::cli
