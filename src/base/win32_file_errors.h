#pragma once

// The errno values of the codes of GetLastError that file calls give, for the messages that the
// programs word from errno. No Windows header: callers pass the code as a number. (The serial
// line's codes mean other things, and the platform maps them itself.)

namespace nr::base {

// The errno value of a file call's code; EIO for a code not listed.
int ErrnoOfFileError(unsigned long code);

} // namespace nr::base
