#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nr::firmware {

// What is wrong with a firmware file, for a message in the words of whoever shows it.
struct FileProblem {
    enum class Kind {
        kSystem,         // the system's error: missing, unreadable (error)
        kDirectory,      // a folder
        kNotRegularFile, // a FIFO, a device...
        kTooLarge,       // over LineStore::kTextLimit
        kEmptyLine,      // line is empty: the device's end mark
        kLongLine,       // line is length bytes, over kLongestLine
        kNoVersionStamp, // a chosen file without one
    };
    Kind kind = Kind::kSystem;
    std::filesystem::path file;
    int error = 0;          // errno, for kSystem
    std::size_t line = 0;   // from 1, for a line
    std::size_t length = 0; // the line's bytes, for kLongLine
};

// A firmware file that cannot be loaded: missing, unreadable, not a regular file, or too long.
// Each program words Problem() in its own language; what() gives only the problem's code and
// the file ("empty-line: rom.s"), for a developer.
class FileError : public std::runtime_error {
public:
    explicit FileError(FileProblem problem);
    const FileProblem& Problem() const { return problem_; }

private:
    FileProblem problem_;
};

// The bytes of a firmware file. Throws FileError naming the file and the cause: missing,
// unreadable, not a regular file, or larger than LineStore::kTextLimit.
std::string ReadFirmwareFile(const std::filesystem::path& path);

// Where something stands in a store: the line's index and the 0-based column in that line.
struct LinePlace {
    std::size_t line;
    std::size_t column;
};

// The ordered lines of the firmware image that the tool sends, line by line, to the device.
// The store keeps the text as it was read, in one buffer, and each line as a span of it: an
// image of half a megabyte loads with one allocation for its bytes and one for its lines.
class LineStore {
public:
    // Files larger than this many bytes are refused rather than cut.
    static constexpr std::size_t kTextLimit = 500'000;

    void Clear();

    // Replaces the contents with the lines of 8-bit text. CR LF, a lone CR or a lone LF each end
    // exactly one line; the lines carry no line-break characters; an empty text after the last
    // break is not a line. Every other byte, NUL included, is kept as it is. Throws
    // std::length_error for a text of 4 GiB or more.
    void Assign(std::string text);

    // Replaces the contents with the lines of the file, read as bytes (ReadFirmwareFile); on
    // failure the store keeps what it held.
    void LoadFromFile(const std::filesystem::path& path) { Assign(ReadFirmwareFile(path)); }

    // Drops the empty lines at the end, however many: a file left with blank lines after its
    // last real line.
    void DropEmptyLastLines();

    std::size_t Count() const { return lines_.size(); }
    std::string_view Line(std::size_t index) const { return View(lines_.at(index)); }
    // Calls change(std::span<char>) with the bytes of every line in order, to be changed in
    // place; a line keeps its length.
    template <typename Change> void ChangeEachLine(Change change) {
        for (const Span span : lines_) {
            change(std::span<char>(text_.data() + span.begin, span.size));
        }
    }

    // The first place where `needle` stands whole inside one line.
    std::optional<LinePlace> Find(std::string_view needle) const;

private:
    // Offsets into text_; 32 bits are plenty for the file limit, and Assign refuses more.
    struct Span {
        std::uint32_t begin;
        std::uint32_t size;
    };
    static_assert(kTextLimit <= UINT32_MAX);

    static std::vector<Span> Split(std::string_view text);

    std::string_view View(Span span) const {
        return std::string_view(text_).substr(span.begin, span.size);
    }

    std::string text_;
    std::vector<Span> lines_;
};

} // namespace nr::firmware
