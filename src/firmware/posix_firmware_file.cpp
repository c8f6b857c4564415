/*
 * Opens, measures and reads a firmware file through a POSIX descriptor. The constructor opens
 * first and checks the open descriptor afterwards, so the check and the later reads concern the
 * same file even if the path is replaced meanwhile.
 */
#include "firmware/firmware_file.h"

#include "firmware/line_store.h"

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr::firmware {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, FileProblem::Kind kind, int error = 0) {
    throw FileError({.kind = kind, .file = path, .error = error});
}

// Non-blocking, so that a FIFO given by mistake is refused below instead of hanging the window
// while it waits for a writer.
int OpenForReading(const std::filesystem::path& path) {
    // O_NOCTTY keeps a terminal device given by mistake from becoming the controlling terminal,
    // and O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Fail(path, FileProblem::Kind::kSystem, errno);
    }
    return fd;
}

// Why the open file cannot be loaded, or nothing for a regular file.
std::optional<FileProblem> Refusal(int fd, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return FileProblem{.kind = FileProblem::Kind::kSystem, .file = path, .error = errno};
    }
    // Opening a folder read-only succeeds on POSIX, so it has to be caught here.
    if (S_ISDIR(info.st_mode)) {
        return FileProblem{.kind = FileProblem::Kind::kDirectory, .file = path};
    }
    if (!S_ISREG(info.st_mode)) {
        return FileProblem{.kind = FileProblem::Kind::kNotRegularFile, .file = path};
    }
    return std::nullopt;
}

} // namespace

FirmwareFile::FirmwareFile(const std::filesystem::path& path)
    : path_(path), handle_(OpenForReading(path)) {
    // The destructor does not run when the constructor throws, so the descriptor is closed here.
    // Refusal has already copied errno, which close may change.
    if (const std::optional<FileProblem> refusal = Refusal(static_cast<int>(handle_), path)) {
        ::close(static_cast<int>(handle_));
        throw FileError(*refusal);
    }
}

FirmwareFile::~FirmwareFile() {
    ::close(static_cast<int>(handle_));
}

std::size_t FirmwareFile::Size() const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) {
        Fail(path_, FileProblem::Kind::kSystem, errno);
    }
    return static_cast<std::size_t>(info.st_size);
}

std::size_t FirmwareFile::Read(char* into, std::size_t count) {
    // A read interrupted by a signal before it got any data is tried again. A short count is
    // returned as it is, so callers read on until 0.
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), into, count);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            Fail(path_, FileProblem::Kind::kSystem, errno);
        }
    }
}

} // namespace nr::firmware
