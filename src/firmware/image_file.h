#pragma once

#include "firmware/line_store.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace nr::firmware {

// The longest image line that can be sent: a line goes to the device in one write with its CR,
// and the port takes at most 4,096 bytes in one write.
inline constexpr std::size_t kLongestLine = 4095;

// A firmware file that loaded but must not be sent: a line that the device would take as the
// end of the image or that cannot go out in one write, or a chosen file without a version stamp.
// Its problem names the file and, for a line, its number.
class ImageRefused : public FileError {
public:
    using FileError::FileError;
};

// A firmware file as it was loaded into the store: the facts of the bytes read, which are the
// bytes sent, and the version stamped in them.
struct ImageFile {
    std::filesystem::path path;         // as given; empty when no file was loaded
    std::string sha256;                 // of the file's bytes as read, lowercase hexadecimal
    std::size_t bytes = 0;              // how many bytes were read
    std::optional<std::string> version; // without the prefix: "1.02"
};

// Whether a file of this name holds a scrambled image to be descrambled once loaded: its name's
// extension, from the last ".", is ".sv" in any case of ASCII letters. A name that is only the
// extension (".sv") has it too, as the file button has always taken it.
bool IsScrambledImageName(const std::filesystem::path& file);

// Both loads drop the empty lines at the end of the file: the device takes the one end mark that
// follows the image, and an empty line before a real line is refused.

// Loads the image that the tool starts with from the working folder: rom.s, then rom.sv
// (descrambled) when rom.s is absent or carries no version stamp. A file counts as present
// when its name exists and is not a folder; whether it can be read is found out by loading it.
// Throws FileError when a present file cannot be loaded, rom.sv then not tried, and
// ImageRefused when the stamped file cannot be sent whole.
ImageFile LoadStartupImage(LineStore& store);

// Loads a file that the user chose, descrambled when its name says so. Throws FileError when it
// cannot be read, the store keeping what it held, and ImageRefused when it carries no version
// stamp or cannot be sent whole.
ImageFile LoadChosenImage(const std::filesystem::path& file, LineStore& store);

} // namespace nr::firmware
