#include "firmware/line_store.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr::firmware {
namespace {

// Where the line that starts at some position ends, and where the next one starts.
struct LineSpan {
    std::size_t end;
    std::size_t next;
};

LineSpan LineFrom(std::string_view text, std::size_t begin) {
    const std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) {
        return {text.size(), text.size()};
    }
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    return {end, end + (crlf ? 2 : 1)};
}

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& cause) {
    throw FileError("cannot load firmware file \"" + path.string() + "\": " + cause);
}

[[noreturn]] void FailErrno(const std::filesystem::path& path, int err) {
    Fail(path, std::generic_category().message(err));
}

[[noreturn]] void FailTooLarge(const std::filesystem::path& path) {
    Fail(path,
         "it is larger than the limit of " + std::to_string(LineStore::kTextLimit) + " bytes");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the file for reading. Non-blocking, so that a FIFO given by mistake is refused below
// instead of hanging the window while it waits for a writer.
int OpenForReading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        FailErrno(path, errno);
    }
    return fd;
}

// The size of an open regular file; anything else is refused.
std::size_t RegularFileSize(const FileDescriptor& file, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        FailErrno(path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        Fail(path, "it is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        Fail(path, "it is not a regular file");
    }
    return static_cast<std::size_t>(info.st_size);
}

// Reads to the end of the file, at most one byte more than the limit, so that a file that grew
// after it was measured is still caught. One allocation when the file keeps its size.
std::string ReadUpTo(const FileDescriptor& file, std::size_t expected, std::size_t limit,
                     const std::filesystem::path& path) {
    std::string data(std::min(expected, limit) + 1, '\0');
    std::size_t total = 0;
    for (;;) {
        if (total == data.size()) {
            if (total > limit) {
                break; // one byte past the limit is enough to refuse the file
            }
            data.resize(std::min(2 * data.size(), limit + 1));
        }
        const ssize_t n = ::read(file.get(), data.data() + total, data.size() - total);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            FailErrno(path, err);
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    data.resize(total);
    return data;
}

} // namespace

std::vector<std::string> SplitLines(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t begin = 0; begin < text.size(); begin = LineFrom(text, begin).next) {
        ++count;
    }
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t begin = 0; begin < text.size();) {
        const LineSpan span = LineFrom(text, begin);
        lines.emplace_back(text.substr(begin, span.end - begin));
        begin = span.next;
    }
    return lines;
}

void LineStore::LoadFromFile(const std::filesystem::path& path) {
    const FileDescriptor file(OpenForReading(path));
    const std::size_t size = RegularFileSize(file, path);
    if (size > kTextLimit) {
        FailTooLarge(path);
    }
    const std::string text = ReadUpTo(file, size, kTextLimit, path);
    if (text.size() > kTextLimit) {
        FailTooLarge(path);
    }
    lines_ = SplitLines(text);
}

} // namespace nr::firmware
