#pragma once

#include "platform/found_port.h"

#include <cstdio>
#include <vector>

namespace nr::cli {

// The ports found, one line each for a person, or one JSON object each (README: --list-ports).
void PrintPorts(const std::vector<platform::FoundPort>& ports, bool json, std::FILE* out);

} // namespace nr::cli
