#pragma once

#include "platform/serial.h"

#include <string>

namespace nr::cli {

// Why a port did not open, naming the device tried, with the errno.
std::string OpenFailureText(const platform::OpenFailure& failure);

} // namespace nr::cli
