/*
 * Loads the firmware image to be sent into the caller's store and words the reason when it cannot
 * be sent. LoadImage gets the file from Load, which takes either the named file or the start-up
 * image, and then makes the version text to show. A firmware::FileError is turned into an
 * ImageError through ImageProblemText, so that the caller has one type to catch for a bad image.
 */
#include "cli/image.h"

#include "cli/language.h"
#include "firmware/version.h"

#include <cstring>

namespace nr::cli {
namespace {

firmware::ImageFile Load(const std::optional<std::filesystem::path>& file,
                         firmware::LineStore& store) {
    if (file) {
        return firmware::LoadChosenImage(*file, store);
    }
    firmware::ImageFile loaded = firmware::LoadStartupImage(store);
    // An empty path means that no image was found. This is asked before the version, or a folder
    // without an image would be reported as an image without a stamp, and with no name.
    if (loaded.path.empty()) {
        throw ImageError(Tr("cli", "no image: neither rom.s nor rom.sv in the working folder "
                                   "(or give --image FILE)"));
    }
    // LoadImage dereferences the version, so a start-up image without one must not leave here.
    if (!loaded.version) {
        throw ImageError(
            Tr("cli", "the image %1 carries no version stamp").Arg(loaded.path.string()));
    }
    return loaded;
}

} // namespace

std::string ImageProblemText(const firmware::FileProblem& problem) {
    using Kind = firmware::FileProblem::Kind;
    const std::string file = problem.file.string();
    switch (problem.kind) {
    case Kind::kSystem:
        return Tr("cli", "cannot load firmware file \"%1\": %2")
            .Arg(file)
            .Arg(std::strerror(problem.error));
    case Kind::kDirectory:
        return Tr("cli", "cannot load firmware file \"%1\": it is a directory").Arg(file);
    case Kind::kNotRegularFile:
        return Tr("cli", "cannot load firmware file \"%1\": it is not a regular file").Arg(file);
    case Kind::kTooLarge:
        return Tr("cli", "cannot load firmware file \"%1\": it is larger than the limit of %2 "
                         "bytes")
            .Arg(file)
            .Arg(static_cast<long long>(firmware::LineStore::kTextLimit));
    case Kind::kEmptyLine:
        return Tr("cli", "cannot send firmware file \"%1\": line %2 is empty, and the device "
                         "would take it as the end of the image")
            .Arg(file)
            .Arg(static_cast<long long>(problem.line));
    case Kind::kLongLine:
        return Tr("cli", "cannot send firmware file \"%1\": line %2 is %3 bytes long; a line "
                         "can be at most %4 bytes")
            .Arg(file)
            .Arg(static_cast<long long>(problem.line))
            .Arg(static_cast<long long>(problem.length))
            .Arg(static_cast<long long>(firmware::kLongestLine));
    // Leaves the switch for the text after it, which needs the file's name alone.
    case Kind::kNoVersionStamp:
        break;
    }
    return Tr("cli", "cannot send firmware file \"%1\": it carries no version stamp").Arg(file);
}

LoadedImage LoadImage(const std::optional<std::filesystem::path>& file,
                      firmware::LineStore& store) {
    try {
        firmware::ImageFile loaded = Load(file, store);
        // Made while loaded still holds its version: the return below moves loaded away.
        const update::ShiftJisText version(std::string(firmware::kVersionPrefix) + *loaded.version);
        return {std::move(loaded), version};
    } catch (const firmware::FileError& error) {
        throw ImageError(ImageProblemText(error.Problem()));
    }
}

} // namespace nr::cli
