#include "update/version_rule.h"

#include "firmware/version.h"

#include <string>

namespace nr::update {

bool RunsImageVersion(std::string_view deviceVersion, std::string_view imageVersion) {
    // Two texts without a number say nothing of the device: no update is skipped and no
    // read-back verified on them.
    const std::string device = firmware::PlainVersion(deviceVersion);
    return !device.empty() && device == firmware::PlainVersion(imageVersion);
}

} // namespace nr::update
