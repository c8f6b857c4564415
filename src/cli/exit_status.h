#pragma once

#include "cli/language.h"
#include "update/outcome.h"

#include <string>

// The command's exit statuses: what a script reads to know what happened to a device.
namespace nr::cli::status {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1; // the command itself: a pipe or a device's process
inline constexpr int kBadUsage = 2;
inline constexpr int kCannotOpen = 3;
inline constexpr int kWrongPassword = 4;
inline constexpr int kNoAnswer = 5;
inline constexpr int kLineFailed = 6;
inline constexpr int kTimedOut = 7; // no LOADER or no PROGRAM in time
inline constexpr int kBadImage = 8;
// The version read back after PROGRAM (--verify) is not the image's, or could not be read.
inline constexpr int kVerifyFailed = 9;
// A signal ends the command with 128 and its number, as a shell reports a process it killed.
inline constexpr int kHungUp = 129;      // SIGHUP
inline constexpr int kInterrupted = 130; // SIGINT (Ctrl-C)
inline constexpr int kTerminated = 143;  // SIGTERM

constexpr int ForSignal(int signal) {
    return 128 + signal;
}

// A few words for the status, as the final table shows it.
inline std::string Outcome(int status) {
    switch (status) {
    case kDone:
        return Tr("cli", "done");
    case kFailed:
        return Tr("cli", "command failed");
    case kBadUsage:
        return Tr("cli", "usage");
    case kCannotOpen:
        return Tr("cli", "port cannot be opened");
    case kWrongPassword:
        return Tr("cli", "wrong password");
    case kNoAnswer:
        return Tr("cli", "no answer");
    case kLineFailed:
        return Tr("cli", "line failed");
    case kTimedOut:
        return Tr("cli", "no LOADER/PROGRAM in time");
    case kBadImage:
        return Tr("cli", "image");
    case kVerifyFailed:
        return Tr("cli", "verify failed");
    case kHungUp:
        return Tr("cli", "hung up");
    case kInterrupted:
        return Tr("cli", "interrupted");
    case kTerminated:
        return Tr("cli", "terminated");
    default:
        return Tr("cli", "ended abnormally");
    }
}

// The status as one word for a script, the same in every language: the record's outcome where the
// record has the end ("open-failed", "interrupted"), else a word of the command's own ("done",
// "bad-usage", "bad-image"). The JSON events' "outcome".
inline std::string_view OutcomeCode(int status) {
    using update::Outcome;
    switch (status) {
    case kDone:
        return "done";
    case kFailed:
        return "failed";
    case kBadUsage:
        return "bad-usage";
    case kCannotOpen:
        return update::OutcomeWord(Outcome::kOpenFailed);
    case kWrongPassword:
        return update::OutcomeWord(Outcome::kWrongPassword);
    case kNoAnswer:
        return update::OutcomeWord(Outcome::kNoAnswer);
    case kLineFailed:
        return update::OutcomeWord(Outcome::kLineFailed);
    case kTimedOut:
        return update::OutcomeWord(Outcome::kTimeout);
    case kBadImage:
        return "bad-image";
    case kVerifyFailed:
        return update::OutcomeWord(Outcome::kVerifyFailed);
    case kHungUp:
    case kInterrupted:
    case kTerminated:
        return update::OutcomeWord(Outcome::kInterrupted);
    default:
        return "ended-abnormally";
    }
}

} // namespace nr::cli::status
