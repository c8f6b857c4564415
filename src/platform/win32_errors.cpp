#include "platform/win32_errors.h"

#include <windows.h>

#include <array>
#include <cerrno>

namespace nr::platform {
namespace {

struct Meaning {
    DWORD code;
    const char* name;
    int atOpen; // the errno value while opening
    int onLine; // on an open line
};

// USB adapters that are pulled fail differently per driver: ERROR_OPERATION_ABORTED,
// ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_DEVICE_REMOVED, ERROR_GEN_FAILURE; Wine reports a
// hung-up terminal as ERROR_NOT_READY (EIO) and ERROR_BROKEN_PIPE (a read of 0 bytes).
constexpr std::array kMeanings{
    Meaning{ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", ENOENT, EIO},
    Meaning{ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", ENOENT, EIO},
    Meaning{ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST", ENOENT, EIO},
    Meaning{ERROR_BAD_UNIT, "ERROR_BAD_UNIT", ENOENT, EIO},
    // Windows refuses a second opener of a port so.
    Meaning{ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", EBUSY, EIO},
    // Another of our programs holds the port's mutex.
    Meaning{ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", EBUSY, EBUSY},
    Meaning{ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", EBUSY, EIO},
    Meaning{ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", EBADF, EBADF},
    Meaning{ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", ENOMEM, ENOMEM},
    Meaning{ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", ENOMEM, ENOMEM},
    Meaning{ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES", ENOMEM, ENOMEM},
    Meaning{ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", EINVAL, EINVAL},
    // A port without modem lines, or a request the driver does not know.
    Meaning{ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", ENOTTY, ENOTTY},
    Meaning{ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", ENOTTY, ENOTTY},
    Meaning{ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT", ETIMEDOUT, ETIMEDOUT},
    Meaning{ERROR_TIMEOUT, "ERROR_TIMEOUT", ETIMEDOUT, ETIMEDOUT},
    Meaning{ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED", EIO, EIO},
    Meaning{ERROR_BAD_COMMAND, "ERROR_BAD_COMMAND", EIO, EIO},
    Meaning{ERROR_DEVICE_REMOVED, "ERROR_DEVICE_REMOVED", ENODEV, EIO},
    Meaning{ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED", ENODEV, EIO},
    Meaning{ERROR_NOT_READY, "ERROR_NOT_READY", EIO, EIO},
    Meaning{ERROR_BROKEN_PIPE, "ERROR_BROKEN_PIPE", EIO, EIO},
    Meaning{ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", EIO, EIO},
    Meaning{ERROR_IO_DEVICE, "ERROR_IO_DEVICE", EIO, EIO},
    Meaning{ERROR_COUNTER_TIMEOUT, "ERROR_COUNTER_TIMEOUT", EIO, EIO},
};

const Meaning* Find(unsigned long code) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.code == code) {
            return &meaning;
        }
    }
    return nullptr;
}

} // namespace

int ErrnoOf(unsigned long code, Win32Stage stage) {
    if (code == ERROR_SUCCESS) {
        return 0;
    }
    const Meaning* meaning = Find(code);
    if (meaning == nullptr) {
        return EIO;
    }
    return stage == Win32Stage::kOpen ? meaning->atOpen : meaning->onLine;
}

std::string Win32ErrorName(unsigned long code) {
    const Meaning* meaning = Find(code);
    return meaning != nullptr ? meaning->name : "error " + std::to_string(code);
}

} // namespace nr::platform
