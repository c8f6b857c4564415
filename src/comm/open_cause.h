#pragma once

#include "platform/serial.h"

#include <string>

namespace nr::comm {

// What kept a port from opening, as a person is told it: the name stands for no device, the
// device is not there, the user may not open it, it is the terminal the program runs on,
// another program has it, it is no serial line, or anything else (the system's error number).
enum class OpenCauseKind {
    kNoDevice,
    kMissing,
    kNotPermitted,
    kOwnTerminal,
    kInUse,
    kNotATerminal,
    kOther
};
OpenCauseKind KindOf(const platform::OpenFailure& failure);

// Why a port could not be opened, in one line of Japanese (UTF-8) that names the device tried:
// it is not there, the user may not open it (and how to be allowed to), another program has it
// (which one, when it can be seen), it is no serial line, it is the terminal the program runs
// on, or the system's error number otherwise.
std::string OpenCause(const platform::OpenFailure& failure);

// Whether the device tried is not there: no such file, or no device behind the node.
bool IsMissingPort(const platform::OpenFailure& failure);

} // namespace nr::comm
