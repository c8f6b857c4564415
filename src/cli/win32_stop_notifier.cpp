#include "cli/stop_notifier.h"

#include "cli/win32_stop_signals.h"

#include <QWinEventNotifier>

namespace nr::cli {

std::unique_ptr<QObject> NotifyStop(std::function<void()> stopped) {
    auto notifier = std::make_unique<QWinEventNotifier>(StopSignalEvent());
    // The event stays set until the stops are taken: one notification is enough.
    QObject::connect(notifier.get(), &QWinEventNotifier::activated, notifier.get(),
                     [notifier = notifier.get(), stopped = std::move(stopped)] {
                         notifier->setEnabled(false);
                         stopped();
                     });
    return notifier;
}

} // namespace nr::cli
