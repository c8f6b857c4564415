#pragma once

#include "firmware/image_file.h"
#include "firmware/line_store.h"
#include "update/shift_jis_text.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace nr::cli {

// An image that cannot be sent (exit status 8): missing, unreadable, too large, without a
// version stamp, or with a line that cannot be sent whole.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why the image cannot be loaded or sent, in the user's language.
std::string ImageProblemText(const firmware::FileProblem& problem);

// The image that LoadImage put into the store.
struct LoadedImage {
    // The file and the facts of the bytes read, which are the bytes sent.
    firmware::ImageFile file;
    // Its version text as the window shows it ("NR-6174 Ver  1.02").
    update::ShiftJisText version;
};

// Loads file into store (descrambled when its name ends in .sv, as the window's file button
// does), or, without a file, the image of the working folder by the window's start-up rules.
LoadedImage LoadImage(const std::optional<std::filesystem::path>& file, firmware::LineStore& store);

} // namespace nr::cli
