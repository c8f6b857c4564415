#pragma once

#include "platform/com_number.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace nr::platform {

// The device behind a COM port name on Linux. "COMn" (see ComNumber) is the entry
// $XDG_CONFIG_HOME/nr-fwupdate/ports/COMn when that entry exists, even as a link whose target is
// gone (the open then fails rather than reaching another device); otherwise it is
// /dev/ttyS<n-1>. XDG_CONFIG_HOME counts only when it is an absolute path; else $HOME/.config
// stands in, and without HOME only /dev/ttyS<n-1> is considered. A name that is an absolute
// path is that device as it is (the command takes a device path where the window takes a
// number). COM0 and any other name have no device. On Windows "COMn" is the port \\.\COMn itself,
// and the rest of this file is Linux's.
std::optional<std::filesystem::path> ResolvePortName(std::string_view name);

// The folder of the COM links, $XDG_CONFIG_HOME/nr-fwupdate/ports (or in $HOME/.config as
// above); nothing without either variable.
std::optional<std::filesystem::path> ComLinkFolder();

} // namespace nr::platform
