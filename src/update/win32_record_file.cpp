#include "update/record_file.h"

#include "base/win32_file_errors.h"
#include "update/update_record.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace nr::update {

namespace {

HANDLE HandleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

[[noreturn]] void Fail(const std::filesystem::path& file, DWORD code) {
    throw RecordFileError(file.string() + ": " + std::strerror(base::ErrnoOfFileError(code)));
}

// Creates the folder and any missing above it. Under the user's local application data they are
// the user's alone, as that folder is.
void MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made = folder.root_path();
    for (const std::filesystem::path& part : folder.relative_path()) {
        made /= part;
        if (!::CreateDirectoryW(made.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            Fail(folder, ::GetLastError());
        }
    }
}

// Opened for appending alone (no FILE_WRITE_DATA), so that every write goes at the end of the
// file as one piece, and shared with the other writers. A reparse point in the record's place is
// opened as itself, not followed, and refused below.
HANDLE OpenRecord(const std::filesystem::path& file) {
    MakeFolders(file.parent_path());
    const HANDLE handle = ::CreateFileW(
        file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Fail(file, ::GetLastError());
    }
    return handle;
}

// Why the open record must be left alone, or nothing for a plain file on a disk.
std::optional<std::string> Refusal(HANDLE handle) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return "not a regular file";
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::strerror(base::ErrnoOfFileError(::GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return "a link (reparse point)";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "not a regular file";
    }
    return std::nullopt;
}

// The lock covers one byte far past any record's end: Windows locks are mandatory, and a lock on
// the record's own bytes would make the write of a writer that gave up waiting fail, and a reader
// of the record meanwhile.
constexpr DWORD kLockOffsetHigh = 0x40000000;

} // namespace

std::optional<std::filesystem::path> UpdateRecordPath() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || !std::filesystem::path(local).is_absolute()) {
        return std::nullopt;
    }
    return std::filesystem::path(local) / "nr-fwupdate" / "updates.jsonl";
}

std::string NoRecordPlace() {
    return "LOCALAPPDATA is not an absolute path";
}

std::string ProgramShortName() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::u8string name = std::filesystem::path(path).stem().u8string();
    return std::string(name.begin(), name.end());
}

RecordFile::RecordFile(const std::filesystem::path& file)
    : file_(file), handle_(reinterpret_cast<std::intptr_t>(OpenRecord(file))) {
    if (const std::optional<std::string> refusal = Refusal(HandleOf(handle_))) {
        ::CloseHandle(HandleOf(handle_));
        throw RecordFileError(file.string() + ": " + *refusal);
    }
}

RecordFile::~RecordFile() {
    ::CloseHandle(HandleOf(handle_)); // releases the lock
}

void RecordFile::LockBriefly() {
    constexpr auto kPatience = std::chrono::seconds(1);
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    OVERLAPPED place{};
    place.OffsetHigh = kLockOffsetHigh;
    while (!::LockFileEx(HandleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         1, 0, &place) &&
           ::GetLastError() == ERROR_LOCK_VIOLATION && std::chrono::steady_clock::now() < giveUp) {
        ::Sleep(1);
    }
}

bool RecordFile::EndsWithNewline() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(handle_), &size)) {
        Fail(file_, ::GetLastError());
    }
    if (size.QuadPart == 0) {
        return true;
    }
    OVERLAPPED place{};
    const auto lastAt = static_cast<ULONGLONG>(size.QuadPart - 1);
    place.Offset = static_cast<DWORD>(lastAt);
    place.OffsetHigh = static_cast<DWORD>(lastAt >> 32);
    char last = 0;
    DWORD got = 0;
    if (!::ReadFile(HandleOf(handle_), &last, 1, &got, &place) || got != 1) {
        Fail(file_, ::GetLastError());
    }
    return last == '\n';
}

void RecordFile::Append(std::string_view line) {
    DWORD written = 0;
    if (!::WriteFile(HandleOf(handle_), line.data(), static_cast<DWORD>(line.size()), &written,
                     nullptr)) {
        Fail(file_, ::GetLastError());
    }
    if (written != line.size()) {
        throw RecordFileError(file_.string() + ": only " + std::to_string(written) + " of " +
                              std::to_string(line.size()) + " bytes");
    }
}

} // namespace nr::update
