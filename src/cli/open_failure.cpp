/*
 * Words a port's failure to open for the user. comm::KindOf sorts the failure into a kind, and the
 * switch either returns a finished text or picks one whose two markers, path and errno, are filled
 * at the end.
 */
#include "cli/open_failure.h"

#include "cli/language.h"
#include "comm/open_cause.h"

#include <cstring>

namespace nr::cli {

std::string OpenFailureText(const platform::OpenFailure& failure) {
    const std::string& path = failure.path;
    // Stays in place for kOther alone. It has a third marker, for the system's own words, so that
    // case fills all three itself instead of reaching the last line.
    Message text = Tr("cli", "%1: %2 (errno %3)");
    switch (comm::KindOf(failure)) {
    case comm::OpenCauseKind::kNoDevice:
        return Tr("cli", "there is no COM port of this number (errno %1)").Arg(failure.error);
    case comm::OpenCauseKind::kMissing:
        text = Tr("cli", "%1 is not there (errno %2)");
        break;
    case comm::OpenCauseKind::kNotPermitted:
        text = Tr("cli", "this user may not open %1 (errno %2): join the dialout group and log "
                         "in again");
        break;
    case comm::OpenCauseKind::kOwnTerminal:
        text = Tr("cli", "%1 is the terminal this program runs on, not the device's port (errno "
                         "%2)");
        break;
    case comm::OpenCauseKind::kInUse:
        // Without a holder's PID there is nobody to name, and the general text below is used.
        if (failure.holderPid != 0) {
            return Tr("cli", "%1 is in use by %2 (PID %3) (errno %4)")
                .Arg(path)
                .Arg(failure.holderName)
                .Arg(failure.holderPid)
                .Arg(failure.error);
        }
        text = Tr("cli", "%1 is in use by another program (errno %2)");
        break;
    case comm::OpenCauseKind::kNotATerminal:
        text = Tr("cli", "%1 is not a serial port (errno %2)");
        break;
    case comm::OpenCauseKind::kOther:
        return text.Arg(path).Arg(std::strerror(failure.error)).Arg(failure.error);
    }
    return text.Arg(path).Arg(failure.error);
}

} // namespace nr::cli
