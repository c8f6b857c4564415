#include "firmware/startup_image.h"

#include "firmware/scramble.h"
#include "firmware/version.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace nr::firmware {
namespace {

bool Present(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return std::filesystem::exists(status) && !std::filesystem::is_directory(path, error);
}

} // namespace

bool IsScrambledImageName(const std::filesystem::path& file) {
    // A name that ends in ".sv" has that as its last "." onwards: "sv" holds no ".".
    constexpr std::string_view kExtension = ".sv";
    const std::string name = file.filename().string();
    // ASCII letters only, whatever the locale: no other character folds to "s" or "v".
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    return name.size() >= kExtension.size() &&
           std::equal(kExtension.begin(), kExtension.end(), name.end() - kExtension.size(),
                      [&](char wanted, char c) { return wanted == lower(c); });
}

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
