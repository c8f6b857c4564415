#pragma once

// The serial layer names the owner of a descriptor as its own.
#include "base/unique_fd.h"

namespace nr::platform {
using base::UniqueFd;
} // namespace nr::platform
