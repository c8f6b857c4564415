#pragma once

namespace nr::cli {

// The command's name: how it calls itself, and what begins each line it writes to standard
// error.
inline constexpr char kProgramName[] = "nr-fwupdate-cli";

} // namespace nr::cli
