#pragma once

#include <chrono>

namespace nr::update {

// How long a transfer waits for the device when nobody is there to give up on it: for LOADER
// after the update request, and for PROGRAM after the image's end. The command's time limits by
// default, and how long the window holds a close that came meanwhile.
inline constexpr std::chrono::seconds kLoaderPatience{30};
inline constexpr std::chrono::seconds kProgramPatience{300};

// The check's timers: the next rate of the speed search, and the watchdog that says the device
// does not answer.
inline constexpr std::chrono::milliseconds kSpeedSearchInterval{2000};
inline constexpr std::chrono::milliseconds kWatchdogInterval{10000};

} // namespace nr::update
