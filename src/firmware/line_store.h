#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nr::firmware {

// A firmware file that cannot be loaded: missing, unreadable, not a regular file, or too long.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits 8-bit text into lines. CR LF, a lone CR or a lone LF each end exactly one line; the
// lines carry no line-break characters; an empty text after the last break is not a line.
// Every other byte, NUL included, is kept as it is.
std::vector<std::string> SplitLines(std::string_view text);

// The ordered lines of the firmware image that the tool sends, line by line, to the device.
class LineStore {
public:
    // Files larger than this many bytes are refused rather than cut.
    static constexpr std::size_t kTextLimit = 500'000;

    void Clear() { lines_.clear(); }

    // Replaces the contents with the lines of the file, read as bytes. Throws FileError with a
    // message naming the file and the cause; on failure the store keeps what it held.
    void LoadFromFile(const std::filesystem::path& path);

    std::size_t Count() const { return lines_.size(); }
    const std::string& Line(std::size_t index) const { return lines_.at(index); }
    void SetLine(std::size_t index, std::string text) { lines_.at(index) = std::move(text); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

} // namespace nr::firmware
