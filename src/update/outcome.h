#pragma once

#include <string_view>

namespace nr::update {

// How a check or an update ended.
enum class Outcome {
    kConnected,     // the check was accepted
    kProgrammed,    // the device answered PROGRAM (and, when read back, runs the image's version)
    kWrongPassword, // the device refused the password twice
    kNoAnswer,      // no accepted answer within the watchdog's time
    kOpenFailed,    // the port did not open, or the check's request could not be written
    kLineFailed,    // the line failed or went away
    kTimeout,       // the device took no byte, or did not answer LOADER or PROGRAM, in time
    kInterrupted,   // left for another, or stopped by a signal
    kClosed,        // the window closed
    kSkipped,       // the device already ran the image's version: nothing was sent
    kVerifyFailed,  // the version read back after PROGRAM is not the image's, or none was read
};

// The outcome's one word, as the record stores it ("open-failed").
std::string_view OutcomeWord(Outcome outcome);

} // namespace nr::update
