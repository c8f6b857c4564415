#pragma once

// The environment and temporary folders of the tests, on POSIX's calls; win32/system_env.h is
// Windows's. tests/CMakeLists.txt puts the system's folder on the include path.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace nr::testing {

// The variable whose folder holds the update record (in nr-fwupdate/updates.jsonl).
inline constexpr const char* kRecordHomeVariable = "XDG_STATE_HOME";

// Qt's platform plugin that shows windows on no display.
inline constexpr const char* kHeadlessPlatform = "offscreen";

// Sets the variable, or unsets it for nullptr.
inline void SetVariable(const char* name, const char* value) {
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

// A fresh folder in the system's temporary folder, named after prefix.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// A file that cannot be read, made in place of file while it lives: a link to itself.
class UnreadableFile {
public:
    explicit UnreadableFile(const std::filesystem::path& file) {
        std::filesystem::create_symlink(file.filename(), file);
    }
    // The errno value that reading it gives.
    int Error() const { return ELOOP; }
};

} // namespace nr::testing
