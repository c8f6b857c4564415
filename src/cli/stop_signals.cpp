/*
 * Words a stop signal through the exit status it maps to.
 */
#include "cli/stop_signals.h"

#include "cli/exit_status.h"

namespace nr::cli {

std::string StoppedBy(int signal) {
    return status::Outcome(status::ForSignal(signal));
}

} // namespace nr::cli
