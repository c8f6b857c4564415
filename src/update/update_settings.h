#pragma once

#include "update/patience.h"
#include "update/shift_jis_text.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nr::update {

// What a check and the update after it are made with: the window fills it from its boxes, the
// command from its options.
struct UpdateSettings {
    // The port: COMn by its number, or a device node opened as it is (the number is then not
    // used).
    std::uint8_t comNumber = 1;
    std::string devicePath{};
    // A fixed line rate, or none for the speed search; a view may choose it only after the
    // check's wait (UpdateView::SpeedAfterWait).
    std::optional<std::int32_t> speed{};
    // The device's password, as the device takes it.
    ShiftJisText password{};
    // How long a transfer waits for LOADER after the update request, and for PROGRAM after the
    // image's end, before the device is given up.
    std::chrono::milliseconds loaderTimeout = kLoaderPatience;
    std::chrono::milliseconds programTimeout = kProgramPatience;
};

} // namespace nr::update
