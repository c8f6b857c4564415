#pragma once

#include "cli/options.h"

#include <string>

namespace nr::cli {

// Updates every port of options at the same time, each by a process of its own: this program
// again, for one port, with JSON events on a pipe and the password on another (never in its
// arguments or environment). Draws one status line per device on a terminal (terminal true),
// else one line per event and per 10 %; with --json passes every device's events through.
// Ends with a table of the devices (port, version before and after, outcome, time) and returns
// 0 when every device is done, else the highest status among them. A stop signal
// (stop_signals.h) is passed on to every device, which stops as a single update does; the parent
// waits for all of them, shows them all, and returns the signal's status.
int RunSideBySide(const Options& options, const std::string& password, bool terminal);

} // namespace nr::cli
