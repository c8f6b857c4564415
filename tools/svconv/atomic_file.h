#pragma once

#include <filesystem>
#include <string_view>

namespace nr::svconv {

// Replaces `target` with `data` in one step: the data goes to a temporary file in the same
// folder, which is renamed over the target only once it is complete and on disk. On failure the
// temporary file is removed and the target is left as it was. Throws std::system_error.
// On POSIX systems the new file keeps the mode of the file it replaces, or gets that of an
// ordinary new file, and the temporary file is removed also when SIGINT, SIGTERM or SIGHUP ends
// the program meanwhile.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view data);

} // namespace nr::svconv
