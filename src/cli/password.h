#pragma once

#include "update/shift_jis_text.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace nr::cli {

// A password that cannot be had or cannot be sent (exit status 2). The message never holds it.
class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The password as the user gave it (UTF-8): the first line of file when one is given, else the
// environment variable NRFW_PASSWORD (removed from the environment once read, so that no
// program started later inherits it), else a prompt on the terminal that does not echo.
// Throws PasswordError, saying why, when none of them gives one (a file that cannot be read,
// is empty or begins with an empty line), and InterruptedPrompt when a stop signal
// (stop_signals.h) ends the prompt. A file that group or others may read or write is read all
// the same, with a warning on standard error.
std::string ReadPassword(const std::optional<std::filesystem::path>& file);

class InterruptedPrompt : public std::runtime_error {
public:
    InterruptedPrompt() : std::runtime_error("interrupted") {}
};

// The bytes the window would send for the same typed text: its Shift-JIS form, at most 16
// bytes, not empty, without CR or LF (the device ends a command at CR, so such a password would
// split the request into other commands). Throws PasswordError otherwise.
update::ShiftJisText DevicePassword(const std::string& text);

} // namespace nr::cli
