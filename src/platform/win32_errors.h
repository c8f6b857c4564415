#pragma once

// The one place where the codes of GetLastError become the errno values that the layers above
// use (and the names that the trace shows). No Windows header: callers pass the code as a number.

#include <string>

namespace nr::platform {

// When a code arrived: while opening a port, or on a port that is open. Some codes mean other
// things then: ERROR_ACCESS_DENIED from the open says that another program has the port, later
// it says that the device went away.
enum class Win32Stage { kOpen, kOpenLine };

// The errno value that code means at stage. On an open line every code that says the device has
// gone (ERROR_OPERATION_ABORTED that this layer did not ask for, ERROR_BAD_COMMAND,
// ERROR_ACCESS_DENIED, ERROR_DEVICE_REMOVED, ERROR_NOT_READY, ERROR_BROKEN_PIPE,
// ERROR_GEN_FAILURE, ...) is EIO, and so is any code not listed: the line cannot be used.
int ErrnoOf(unsigned long code, Win32Stage stage);

// The name of code ("ERROR_BROKEN_PIPE"), or its number when it has none here.
std::string Win32ErrorName(unsigned long code);

} // namespace nr::platform
