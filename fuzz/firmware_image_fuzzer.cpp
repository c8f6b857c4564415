// The input is a firmware file: it is loaded, descrambled and searched for its version stamp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "firmware/line_store.h"
#include "firmware/scramble.h"
#include "firmware/version.h"
#include "fuzz_check.h"
#include "support/lines.h"

namespace nr::fuzz {
namespace {

using firmware::LineStore;
using nr::testing::LinesOf;

// One in-memory file for the whole run, rewritten with each input and opened by its path under
// /proc, so that loading goes through the same calls as for a file on disk, without the disk.
class ScratchFile {
public:
    ScratchFile()
        : fd_(::memfd_create("nrfw-fuzz-image", MFD_CLOEXEC)),
          path_("/proc/self/fd/" + std::to_string(fd_)) {
        Require(fd_ >= 0, "an in-memory file can be made");
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { ::close(fd_); }

    const std::filesystem::path& Write(std::string_view bytes) {
        Require(::ftruncate(fd_, 0) == 0, "the in-memory file can be emptied");
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + written, bytes.size() - written,
                                       static_cast<off_t>(written));
            Require(n > 0, "the in-memory file can be written");
            written += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_;
    std::filesystem::path path_;
};

// The lines of a file, byte by byte: CR LF, a lone CR and a lone LF each end one line, and
// text after the last break is a line when it is not empty.
std::vector<std::string> ReferenceLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c != '\r' && c != '\n') {
            current += c;
            open = true;
            continue;
        }
        lines.push_back(current);
        current.clear();
        open = false;
        if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') {
            ++k;
        }
    }
    if (open) {
        lines.push_back(current);
    }
    return lines;
}

// The hexadecimal digits of text read from the first on; other characters are skipped. Taken
// modulo 2^32, this is the same number as weighting the digits from the last one on.
std::uint32_t ReferenceHex(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        const std::string_view digits = "0123456789abcdef";
        const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        const std::size_t digit = digits.find(lower);
        if (digit != std::string_view::npos) {
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
    }
    return value;
}

// The version stamp read from its rules: the 12 characters after the first marker of the first
// line holding it, as six two-character hexadecimal fields; nothing when that line is the last.
std::optional<std::string> ReferenceVersion(const std::vector<std::string>& lines) {
    const std::string_view marker = firmware::kVersionMarker;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find(marker);
        if (at == std::string::npos) {
            continue;
        }
        if (i + 1 == lines.size()) {
            return std::nullopt;
        }
        std::string stamp = lines[i].substr(at + marker.size(), 12);
        auto field = [&stamp](std::size_t k) {
            const std::size_t first = 2 * (k - 1);
            const std::string part = first < stamp.size() ? stamp.substr(first, 2) : "";
            return static_cast<char>(ReferenceHex(part) & 0xFF);
        };
        std::string version = {field(2), '.', field(3), field(4)};
        if (field(5) != ' ') {
            version += {'.', field(5), field(6)};
        }
        return version;
    }
    return std::nullopt;
}

// An image loaded before the input.
constexpr std::string_view kEarlierImage = "S00600004844521B\r\nS705000000FA\r\n";

void CheckLoading(std::string_view bytes, const LineStore& store) {
    Require(LinesOf(store) == ReferenceLines(bytes), "the store holds the file's lines");
}

void CheckDescrambling(const std::vector<std::string>& scrambled, const LineStore& store) {
    Require(store.Count() == scrambled.size(), "descrambling keeps the line count");
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        const std::string_view plain = store.Line(i);
        Require(plain.size() == scrambled[i].size(), "descrambling keeps each line's length");
        Require(plain == firmware::DescrambleLine(scrambled[i]), "lines are descrambled in order");
        Require(firmware::ScrambleLine(plain) == scrambled[i], "scrambling undoes descrambling");
    }
}

void CheckVersion(const LineStore& store) {
    const std::optional<std::string> version = firmware::FindStampedVersion(store);
    Require(version == ReferenceVersion(LinesOf(store)), "the version stamp reads by its rules");
    Require(!version || version->size() == 4 || version->size() == 7,
            "a version is X.YZ or X.YZ.RS");
}

} // namespace
} // namespace nr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nr::fuzz;
    static ScratchFile file;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The store holds an earlier image, which a refused file must leave as it was.
    static const std::vector<std::string> kEarlier = LinesOf(std::string(kEarlierImage));
    LineStore store;
    store.Assign(std::string(kEarlierImage));
    try {
        store.LoadFromFile(file.Write(bytes));
    } catch (const nr::firmware::FileError&) {
        Require(size > LineStore::kTextLimit, "only a file over the limit is refused");
        Require(LinesOf(store) == kEarlier, "a refused file leaves the store as it was");
        return 0;
    }
    Require(size <= LineStore::kTextLimit, "a file over the limit is refused");
    CheckLoading(bytes, store);
    const std::vector<std::string> asLoaded = LinesOf(store);
    CheckVersion(store); // a plain .s image
    nr::firmware::AnTextConv(store);
    CheckDescrambling(asLoaded, store);
    CheckVersion(store); // a .sv image after descrambling
    return 0;
}
