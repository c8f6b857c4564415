#include "platform/com_names.h"

#include "platform/com_number.h"

#include <string>

namespace nr::platform {

// On Windows "COMn" is the port itself, opened as \\.\COMn (which reaches COM10 and above too).
std::optional<std::filesystem::path> ResolvePortName(std::string_view name) {
    const int number = ComNumber(name);
    if (number == 0) {
        return std::nullopt;
    }
    return std::filesystem::path(L"\\\\.\\COM" + std::to_wstring(number));
}

} // namespace nr::platform
