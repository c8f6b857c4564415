#pragma once

#include <string_view>

namespace nr::platform {

// n of "COMn" (n from 1 to 255, written without leading zeros), or 0 when name is no such name.
int ComNumber(std::string_view name);

} // namespace nr::platform
