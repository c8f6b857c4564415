#pragma once

#include <chrono>

namespace nr::update {

// How long a transfer waits for the device when nobody is there to give up on it: for LOADER
// after the update request, and for PROGRAM after the image's end. The command's time limits by
// default, and how long the window holds a close that came meanwhile.
inline constexpr std::chrono::seconds kLoaderPatience{30};
inline constexpr std::chrono::seconds kProgramPatience{300};

} // namespace nr::update
