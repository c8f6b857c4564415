#pragma once

#include "program/language.h"

#include <filesystem>
#include <optional>

// What the command asks of its system beyond the console (screen.h, prompt.h, stop_signals.h):
// each system's file (posix_system.cpp, win32_system.cpp) answers it.
namespace nr::cli {

// The full path of this program, under which each device's process of a side-by-side update
// runs. Throws std::system_error when the system cannot say it.
std::filesystem::path ThisProgram();

// The language of messages: the environment's (LC_ALL, LC_MESSAGES, LANG); on Windows, where
// none of them is set, the user's language of the system's own texts.
program::Language SystemLanguage();

// Output that cannot be written (a reader that went away) is dropped rather than ending the
// command halfway through an update.
void IgnoreBrokenPipe();

// Removes NRFW_PASSWORD from this process's environment, so that no process started later
// inherits it.
void ForgetPasswordVariable();

// Opens file to read, a descriptor that no started process inherits; -1 with errno set when
// it cannot.
int OpenToRead(const std::filesystem::path& file);

// The permission bits of an open regular file that group or others may read or write, for the
// password file's warning; none where they may not or the system keeps no such bits.
std::optional<unsigned> OpenToOthers(int fd);

} // namespace nr::cli
