#include "firmware/image_file.h"

#include "firmware/scramble.h"
#include "firmware/sha256.h"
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

// Reads the file into the store, descrambled when its name says so, and takes the facts of the
// bytes read: those are what goes to the device and into the record, whatever happens to the
// file afterwards. Empty lines at the end are dropped: editors leave them, and sent they would
// be the end mark, then stray ones after it.
ImageFile Load(const std::filesystem::path& file, LineStore& store) {
    std::string text = ReadFirmwareFile(file);
    ImageFile loaded{file, Sha256::HexOf(text), text.size(), std::nullopt};
    store.Assign(std::move(text));
    store.DropEmptyLastLines();
    if (IsScrambledImageName(file)) {
        AnTextConv(store);
    }
    loaded.version = FindStampedVersion(store);
    return loaded;
}

// The refusal of line `index` (from 0) of `length` bytes, which is empty or too long to send.
[[noreturn]] void RefuseLine(const std::filesystem::path& file, std::size_t index,
                             std::size_t length) {
    throw ImageRefused(
        {.kind = length == 0 ? FileProblem::Kind::kEmptyLine : FileProblem::Kind::kLongLine,
         .file = file,
         .line = index + 1,
         .length = length});
}

// Refuses an image that the device would not receive whole: an empty line is the end mark to
// the device, which would program what came before it; a longer line cannot be written at all,
// and the device would be left in its loader with part of the image.
void RequireSendable(const ImageFile& loaded, const LineStore& store) {
    for (std::size_t i = 0; i < store.Count(); ++i) {
        const std::size_t length = store.Line(i).size();
        if (length == 0 || length > kLongestLine) {
            RefuseLine(loaded.path, i, length);
        }
    }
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

ImageFile LoadStartupImage(LineStore& store) {
    ImageFile loaded;
    for (const char* name : {"rom.s", "rom.sv"}) {
        if (Present(name)) {
            loaded = Load(name, store);
            if (loaded.version) {
                RequireSendable(loaded, store);
                break;
            }
        }
    }
    return loaded;
}

ImageFile LoadChosenImage(const std::filesystem::path& file, LineStore& store) {
    ImageFile loaded = Load(file, store);
    if (!loaded.version) {
        throw ImageRefused({.kind = FileProblem::Kind::kNoVersionStamp, .file = file});
    }
    RequireSendable(loaded, store);
    return loaded;
}

} // namespace nr::firmware
