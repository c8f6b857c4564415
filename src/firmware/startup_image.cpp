#include "firmware/startup_image.h"

#include "firmware/scramble.h"
#include "firmware/version.h"

#include <system_error>

namespace nr::firmware {
namespace {

bool Present(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return std::filesystem::exists(status) && !std::filesystem::is_directory(path, error);
}

} // namespace

StartupImage LoadStartupImage(LineStore& store) {
    StartupImage loaded;
    if (Present("rom.s")) {
        store.LoadFromFile("rom.s");
        loaded = {"rom.s", FindStampedVersion(store)};
    }
    if (Present("rom.sv") && !loaded.version) {
        store.LoadFromFile("rom.sv");
        AnTextConv(store);
        loaded = {"rom.sv", FindStampedVersion(store)};
    }
    return loaded;
}

} // namespace nr::firmware
