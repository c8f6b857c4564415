#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string_view>

namespace nr::testing {

// A fixture file of the firmware tests.
inline std::filesystem::path DataFile(std::string_view name) {
    return std::filesystem::path(NR_FIRMWARE_DATA) / name;
}

} // namespace nr::testing
