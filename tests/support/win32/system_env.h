#pragma once

// The environment and temporary folders of the tests, on Windows's calls; posix/system_env.h is
// POSIX's. tests/CMakeLists.txt puts the system's folder on the include path.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <windows.h>

namespace nr::testing {

// The variable whose folder holds the update record (in nr-fwupdate/updates.jsonl).
inline constexpr const char* kRecordHomeVariable = "LOCALAPPDATA";

// Qt's platform plugin that shows windows on no display: the kit has no offscreen one.
inline constexpr const char* kHeadlessPlatform = "minimal";

// Sets the variable, or unsets it for nullptr (an empty value unsets it on Windows).
inline void SetVariable(const char* name, const char* value) {
    ::_putenv_s(name, value != nullptr ? value : "");
}

// A fresh folder in the system's temporary folder, named after prefix and a number that no other
// folder there has.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            (prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter));
        if (::CreateDirectoryW(folder.c_str(), nullptr)) {
            return folder;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

// A file that cannot be read, made in place of file while it lives: one held open without sharing.
class UnreadableFile {
public:
    explicit UnreadableFile(const std::filesystem::path& file)
        : handle_(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("the unreadable file could not be made");
        }
    }
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    ~UnreadableFile() { ::CloseHandle(handle_); }
    // The errno value that reading it gives: the file is in use.
    int Error() const { return EBUSY; }

private:
    HANDLE handle_;
};

} // namespace nr::testing
