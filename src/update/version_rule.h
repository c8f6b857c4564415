#pragma once

#include <string_view>

namespace nr::update {

// Whether a device runs the image's version: the version the device reports and the one shown
// for the image are the same number (firmware::PlainVersion), whatever text surrounds each; a
// text with no number is no version. A device that already runs it is not updated again when the
// user asks so, and a device read back after it programmed is verified by it.
bool RunsImageVersion(std::string_view deviceVersion, std::string_view imageVersion);

} // namespace nr::update
