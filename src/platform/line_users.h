#pragma once

#include <sys/types.h>

#include <optional>

namespace nr::platform {

// Another process that has the terminal of fd open, as far as /proc shows it: every process to
// root, the user's own processes otherwise. Terminal programs rarely lock a line, so this is the
// only way to see one that was left open on it. Nothing when no other process is seen.
std::optional<pid_t> OtherProcessUsing(int fd);

} // namespace nr::platform
