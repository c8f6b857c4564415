#pragma once

#include "firmware/line_store.h"

#include <filesystem>
#include <optional>
#include <string>

namespace nr::firmware {

// What the start-up rules loaded: the file that the store now holds (empty when neither file
// is present) and its stamped version without the prefix ("1.02"), when it has one.
struct StartupImage {
    std::filesystem::path file;
    std::optional<std::string> version;
};

// Whether a file of this name holds a scrambled image to be descrambled once loaded: its name's
// extension, from the last ".", is ".sv" in any case of ASCII letters. A name that is only the
// extension (".sv") has it too, as the file button has always taken it.
bool IsScrambledImageName(const std::filesystem::path& file);

// Loads the image that the tool starts with from the working folder: rom.s, then rom.sv
// (descrambled) when rom.s is absent or carries no version stamp. A file counts as present
// when its name exists and is not a folder; whether it can be read is found out by loading it.
// Throws FileError when a present file cannot be loaded; rom.sv is then not tried.
StartupImage LoadStartupImage(LineStore& store);

} // namespace nr::firmware
