/*
 * Turns a Windows file error code into an errno value by a linear search of a fixed table, in
 * which several codes may share one errno.
 */
#include "base/win32_file_errors.h"

#include <windows.h>

#include <array>
#include <cerrno>
#include <utility>

namespace nr::base {

int ErrnoOfFileError(unsigned long code) {
    // An entry added without raising the written size of 16 does not compile. ERROR_SUCCESS is
    // listed so that 0 stays 0 and does not fall through to EIO.
    constexpr std::array<std::pair<DWORD, int>, 16> kErrnoOf{{
        {ERROR_SUCCESS, 0},
        {ERROR_FILE_NOT_FOUND, ENOENT},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_NAME, ENOENT},
        {ERROR_INVALID_DRIVE, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_SHARING_VIOLATION, EBUSY},
        {ERROR_LOCK_VIOLATION, EBUSY},
        {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
        {ERROR_WRITE_PROTECT, EROFS},
    }};
    for (const auto& [known, error] : kErrnoOf) {
        if (known == code) {
            return error;
        }
    }
    return EIO;
}

} // namespace nr::base
