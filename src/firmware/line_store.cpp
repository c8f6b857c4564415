#include "firmware/line_store.h"

#include "firmware/firmware_file.h"

#include <algorithm>
#include <bit>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nr::firmware {
namespace {

// The line breaks among the 64 bytes of a block: bit i is set when byte i is a CR or an LF.
// Finding breaks a block at a time keeps the cost per line small; an image line is about 45
// bytes.
constexpr std::size_t kBlock = 64;

// The breaks of the block at `offset`, which is short at the end of the text.
std::uint64_t BreaksAt(std::string_view text, std::size_t offset) {
    const char* const bytes = text.data() + offset;
    const std::size_t count = std::min(kBlock, text.size() - offset);
    std::uint64_t breaks = 0;
#if defined(__SSE2__)
    if (count == kBlock) {
        for (std::size_t i = 0; i < kBlock; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                                               _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')));
            const auto mask = static_cast<std::uint16_t>(_mm_movemask_epi8(found));
            breaks |= std::uint64_t{mask} << i;
        }
        return breaks;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        breaks |= std::uint64_t{bytes[i] == '\r' || bytes[i] == '\n'} << i;
    }
    return breaks;
}

// The code of a problem, as FileError::what() gives it.
const char* CodeOf(FileProblem::Kind kind) {
    using Kind = FileProblem::Kind;
    switch (kind) {
    case Kind::kSystem:
        return "system-error";
    case Kind::kDirectory:
        return "directory";
    case Kind::kNotRegularFile:
        return "not-regular-file";
    case Kind::kTooLarge:
        return "too-large";
    case Kind::kEmptyLine:
        return "empty-line";
    case Kind::kLongLine:
        return "long-line";
    case Kind::kNoVersionStamp:
        break;
    }
    return "no-version-stamp";
}

[[noreturn]] void FailTooLarge(const std::filesystem::path& path) {
    throw FileError({.kind = FileProblem::Kind::kTooLarge, .file = path});
}

// Reads to the end of the file, at most one byte more than the limit, so that a file that grew
// after it was measured is still caught. One allocation when the file keeps its size.
std::string ReadUpTo(FirmwareFile& file, std::size_t expected, std::size_t limit) {
    std::string data(std::min(expected, limit) + 1, '\0');
    std::size_t total = 0;
    for (;;) {
        if (total == data.size()) {
            if (total > limit) {
                break; // one byte past the limit is enough to refuse the file
            }
            data.resize(std::min(2 * data.size(), limit + 1));
        }
        const std::size_t n = file.Read(data.data() + total, data.size() - total);
        if (n == 0) {
            break;
        }
        total += n;
    }
    data.resize(total);
    return data;
}

} // namespace

FileError::FileError(FileProblem problem)
    : std::runtime_error(std::string(CodeOf(problem.kind)) + ": " + problem.file.string()),
      problem_(std::move(problem)) {}

std::vector<LineStore::Span> LineStore::Split(std::string_view text) {
    // Image lines take about 45 bytes with their break; room for lines of 32 spares the regrowing
    // of the vector, each time in fresh pages, for any image.
    std::vector<Span> lines;
    lines.reserve(text.size() / 32);
    std::size_t lineStart = 0;
    for (std::size_t block = 0; block < text.size(); block += kBlock) {
        for (std::uint64_t breaks = BreaksAt(text, block); breaks != 0; breaks &= breaks - 1) {
            const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(breaks));
            if (at < lineStart) {
                continue; // the LF of a CR LF, taken with its CR
            }
            lines.push_back({static_cast<std::uint32_t>(lineStart),
                             static_cast<std::uint32_t>(at - lineStart)});
            const bool crlf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
            lineStart = at + (crlf ? 2 : 1);
        }
    }
    if (lineStart < text.size()) {
        lines.push_back({static_cast<std::uint32_t>(lineStart),
                         static_cast<std::uint32_t>(text.size() - lineStart)});
    }
    return lines;
}

void LineStore::Clear() {
    text_.clear();
    lines_.clear();
}

void LineStore::Assign(std::string text) {
    if (text.size() > UINT32_MAX) {
        throw std::length_error("a line store holds less than 4 GiB of text");
    }
    lines_ = Split(text);
    text_ = std::move(text);
}

void LineStore::DropEmptyLastLines() {
    while (!lines_.empty() && lines_.back().size == 0) {
        lines_.pop_back();
    }
}

std::optional<LinePlace> LineStore::Find(std::string_view needle) const {
    const std::string_view text = text_;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        // The line that starts last at or before the match; the match counts only when it
        // does not run on into the line break.
        const auto after =
            std::upper_bound(lines_.begin(), lines_.end(), at,
                             [](std::size_t offset, Span span) { return offset < span.begin; });
        if (after == lines_.begin()) {
            continue; // an empty needle in an empty store
        }
        const Span span = *std::prev(after);
        const std::size_t column = at - span.begin;
        if (column + needle.size() <= span.size) {
            return LinePlace{static_cast<std::size_t>(std::prev(after) - lines_.begin()), column};
        }
    }
    return std::nullopt;
}

std::string ReadFirmwareFile(const std::filesystem::path& path) {
    FirmwareFile file(path);
    const std::size_t size = file.Size();
    if (size > LineStore::kTextLimit) {
        FailTooLarge(path);
    }
    std::string text = ReadUpTo(file, size, LineStore::kTextLimit);
    if (text.size() > LineStore::kTextLimit) {
        FailTooLarge(path);
    }
    return text;
}

} // namespace nr::firmware
