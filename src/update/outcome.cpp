/*
 * Maps each outcome to a fixed word. The views refer to string literals, so they stay valid for
 * the whole run.
 */
#include "update/outcome.h"

namespace nr::update {

std::string_view OutcomeWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::kConnected:
        return "connected";
    case Outcome::kProgrammed:
        return "programmed";
    case Outcome::kWrongPassword:
        return "wrong-password";
    case Outcome::kNoAnswer:
        return "no-answer";
    case Outcome::kOpenFailed:
        return "open-failed";
    case Outcome::kLineFailed:
        return "line-failed";
    case Outcome::kTimeout:
        return "timeout";
    case Outcome::kInterrupted:
        return "interrupted";
    case Outcome::kClosed:
        return "closed";
    case Outcome::kSkipped:
        return "skipped";
    case Outcome::kVerifyFailed:
        return "verify-failed";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new enumerator has no case.
    return "";
}

} // namespace nr::update
