#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace nr::platform {

struct LineUser {
    pid_t pid = 0;
    std::string name; // the program's name as /proc gives it; may be empty
};

// Another process that has the terminal device at path open, as far as /proc shows it: every
// process to root, the user's own processes otherwise. Terminal programs rarely lock a line, so
// this is the only way to see one that was left open on it. Nothing when no other process is
// seen, or when path is no character device.
std::optional<LineUser> OtherProcessUsing(const std::filesystem::path& path);

} // namespace nr::platform
