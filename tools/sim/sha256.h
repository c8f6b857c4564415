#pragma once

#include "firmware/sha256.h"

namespace nr::sim {

// The digest with which the device reports what its loader received; whoever compares an image
// with that report hashes the image with the same one.
using firmware::Sha256;

} // namespace nr::sim
