#include "platform/line_users.h"

#include "base/number.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace nr::platform {
namespace {

namespace fs = std::filesystem;

std::optional<pid_t> ProcessIdOf(const fs::path& entry) {
    return base::WholeNumber<pid_t>(entry.filename().string());
}

// Whether one of the process's descriptors (as its folder in /proc lists them) is the device.
// A process that ends meanwhile, or whose descriptors this user may not see, has none.
bool HasDeviceOpen(const fs::path& process, dev_t device) {
    std::error_code error;
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
         fd.increment(error)) {
        struct stat target {};
        // stat() follows the descriptor's link to the file it has open.
        if (::stat(fd->path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == device) {
            return true;
        }
    }
    return false;
}

std::string ProgramName(const fs::path& process) {
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

std::optional<LineUser> OtherProcessUsing(const fs::path& path) {
    struct stat line {};
    if (::stat(path.c_str(), &line) != 0 || !S_ISCHR(line.st_mode)) {
        return std::nullopt;
    }
    const pid_t self = ::getpid();
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::optional<pid_t> pid = ProcessIdOf(entry->path());
        if (pid && *pid != self && HasDeviceOpen(entry->path(), line.st_rdev)) {
            return LineUser{*pid, ProgramName(entry->path())};
        }
    }
    return std::nullopt;
}

} // namespace nr::platform
