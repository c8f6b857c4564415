#include "cli/image.h"

#include "firmware/scramble.h"
#include "firmware/startup_image.h"
#include "firmware/version.h"

namespace nr::cli {
namespace {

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
    if (firmware::IsScrambledImageName(*file)) {
        firmware::AnTextConv(store);
    }
    return {*file, firmware::FindStampedVersion(store)};
}

} // namespace

LoadedImage LoadImage(const std::optional<std::filesystem::path>& file,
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
    return {loaded.file,
            update::ShiftJisText(std::string(firmware::kVersionPrefix) + *loaded.version)};
}

} // namespace nr::cli
