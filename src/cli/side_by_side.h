#pragma once

#include "cli/options.h"
#include "cli/report.h"

#include <string>

namespace nr::cli {

// Updates every port of options at the same time, each by a process of its own: this program
// again, for one port, with JSON events on a pipe and the password on another (never in its
// arguments or environment). Draws one status line per device on a terminal that redraws
// (terminal true; not TERM=dumb), else one line per event and per 10 %; with --json passes
// every device's events through but its final one, and writes each device's final event
// ("finished") itself as it ends, also for a device that could not write one.
// Ends with a table of the devices (port, version before and after, outcome, time) and returns
// 0 when every device is done, else the highest status among them. A stop signal
// (stop_signals.h) is passed on to every device, which stops as a single update does; the parent
// waits for all of them, shows them all, and returns the signal's status.
// Every device's process that could not be made, for want of a pipe or a process, ends at once
// with status::kFailed and the reason, and the others go on.
int RunSideBySide(const Options& options, const std::string& password, bool terminal);

// What the side-by-side parent knows of one device from its events.
struct DeviceState {
    std::string stage = "starting";
    std::string before; // empty until the device has answered
    // Empty until it has programmed; the version read back with --verify, and empty again when
    // none could be.
    std::string after;
    std::string message;
    // The device already ran the image's version: nothing was sent.
    bool skipped = false;
    // A version has been read back after the update (--verify).
    bool readBack = false;
};

// Applies one line of a device's event stream to what is known of it and to its text output
// (none on a terminal or with --json). A line that is no event, or an event with a number that
// does not read, changes nothing and throws nothing: the device's exit status still says how it
// ended.
void ApplyEvent(const std::string& line, DeviceState& state, TextReport* text);

} // namespace nr::cli
