#include "firmware/firmware_file.h"

#include "base/win32_file_errors.h"
#include "firmware/line_store.h"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace nr::firmware {
namespace {

HANDLE HandleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

[[noreturn]] void FailWithLastError(const std::filesystem::path& path) {
    throw FileError({.kind = FileProblem::Kind::kSystem,
                     .file = path,
                     .error = base::ErrnoOfFileError(::GetLastError())});
}

// Opened with backup semantics so that a folder opens too, and is named as a folder below rather
// than as a refused access.
HANDLE OpenForReading(const std::filesystem::path& path) {
    const HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FailWithLastError(path);
    }
    return file;
}

// Why the open file cannot be loaded, or nothing for a file on a disk. A pipe or a device is
// refused by its type, before anything waits on it.
std::optional<FileProblem> Refusal(HANDLE file, const std::filesystem::path& path) {
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        return FileProblem{.kind = FileProblem::Kind::kNotRegularFile, .file = path};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        return FileProblem{.kind = FileProblem::Kind::kSystem,
                           .file = path,
                           .error = base::ErrnoOfFileError(::GetLastError())};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileProblem{.kind = FileProblem::Kind::kDirectory, .file = path};
    }
    return std::nullopt;
}

} // namespace

FirmwareFile::FirmwareFile(const std::filesystem::path& path)
    : path_(path), handle_(reinterpret_cast<std::intptr_t>(OpenForReading(path))) {
    if (const std::optional<FileProblem> refusal = Refusal(HandleOf(handle_), path)) {
        ::CloseHandle(HandleOf(handle_));
        throw FileError(*refusal);
    }
}

FirmwareFile::~FirmwareFile() {
    ::CloseHandle(HandleOf(handle_));
}

std::size_t FirmwareFile::Size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(handle_), &size)) {
        FailWithLastError(path_);
    }
    return static_cast<std::size_t>(size.QuadPart);
}

std::size_t FirmwareFile::Read(char* into, std::size_t count) {
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    if (!::ReadFile(HandleOf(handle_), into, asked, &got, nullptr)) {
        FailWithLastError(path_);
    }
    return got;
}

} // namespace nr::firmware
