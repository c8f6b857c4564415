#include "cli/image.h"

#include "firmware/scramble.h"
#include "firmware/startup_image.h"
#include "firmware/version.h"

#include <algorithm>

namespace nr::cli {
namespace {

bool Scrambled(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension == ".SV";
}

firmware::StartupImage Load(const std::optional<std::filesystem::path>& file,
                            firmware::LineStore& store) {
    if (!file) {
        firmware::StartupImage loaded = firmware::LoadStartupImage(store);
        if (loaded.file.empty()) {
            throw ImageError("no image: neither rom.s nor rom.sv in the working folder (or give "
                             "--image FILE)");
        }
        return loaded;
    }
    store.LoadFromFile(*file);
    if (Scrambled(*file)) {
        firmware::AnTextConv(store);
    }
    return {*file, firmware::FindStampedVersion(store)};
}

} // namespace

update::ShiftJisText LoadImage(const std::optional<std::filesystem::path>& file,
                               firmware::LineStore& store) {
    firmware::StartupImage loaded;
    try {
        loaded = Load(file, store);
    } catch (const firmware::FileError& error) {
        throw ImageError(error.what());
    }
    if (!loaded.version) {
        throw ImageError("the image " + loaded.file.string() + " carries no version stamp");
    }
    return update::ShiftJisText(std::string(firmware::kVersionPrefix) + *loaded.version);
}

} // namespace nr::cli
