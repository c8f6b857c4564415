#include "cli/stop_notifier.h"

#include "cli/posix_stop_signals.h"

#include <QSocketNotifier>

namespace nr::cli {

std::unique_ptr<QObject> NotifyStop(std::function<void()> stopped) {
    auto notifier = std::make_unique<QSocketNotifier>(StopSignalFd(), QSocketNotifier::Read);
    // The pipe stays readable once a signal has come: one notification is enough.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [notifier = notifier.get(), stopped = std::move(stopped)] {
                         notifier->setEnabled(false);
                         stopped();
                     });
    return notifier;
}

} // namespace nr::cli
