#include "update/version_rule.h"

#include "firmware/version.h"

namespace nr::update {

bool RunsImageVersion(std::string_view deviceVersion, std::string_view imageVersion) {
    return firmware::PlainVersion(deviceVersion) == firmware::PlainVersion(imageVersion);
}

} // namespace nr::update
