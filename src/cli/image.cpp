#include "cli/image.h"

#include "cli/language.h"
#include "firmware/version.h"

namespace nr::cli {
namespace {

firmware::ImageFile Load(const std::optional<std::filesystem::path>& file,
                         firmware::LineStore& store) {
    if (file) {
        return firmware::LoadChosenImage(*file, store);
    }
    firmware::ImageFile loaded = firmware::LoadStartupImage(store);
    if (loaded.path.empty()) {
        throw ImageError(Tr("cli", "no image: neither rom.s nor rom.sv in the working folder "
                                   "(or give --image FILE)"));
    }
    if (!loaded.version) {
        throw ImageError(
            Tr("cli", "the image %1 carries no version stamp").Arg(loaded.path.string()));
    }
    return loaded;
}

} // namespace

LoadedImage LoadImage(const std::optional<std::filesystem::path>& file,
                      firmware::LineStore& store) {
    try {
        firmware::ImageFile loaded = Load(file, store);
        const update::ShiftJisText version(std::string(firmware::kVersionPrefix) + *loaded.version);
        return {std::move(loaded), version};
    } catch (const firmware::FileError& error) {
        throw ImageError(error.what());
    }
}

} // namespace nr::cli
