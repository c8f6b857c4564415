#pragma once

#include <functional>

namespace nr::update {

// The wait of UpdateView::Delay for the window and the command alike: runs the event loop
// (timers, port notifications, input) for more than ms milliseconds, or until stop() holds; stop
// is asked before the first wait and after each batch of events. The thread sleeps while no
// event comes: a single-shot timer wakes it when the time is up.
//
// It lives beside UpdateView, in the session's library: the layer that both programs link and
// that has QtCore's event loop. comm/ has QtCore too, but only for the port's hand-off; it knows
// nothing of the session's waits.
void WaitForEvents(
    int ms, const std::function<bool()>& stop = [] { return false; });

} // namespace nr::update
