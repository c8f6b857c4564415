/*
 * Answers on POSIX what the command asks of the system: its own path, language, signals,
 * environment and file access.
 */
#include "cli/system.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace nr::cli {

std::filesystem::path ThisProgram() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::system_error(error, "readlink /proc/self/exe");
    }
    return path;
}

program::Language SystemLanguage() {
    return program::EnvironmentLanguage();
}

// A write to a pipe whose reader has gone then fails with EPIPE instead of killing the process.
void IgnoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void ForgetPasswordVariable() {
    ::unsetenv("NRFW_PASSWORD");
}

int OpenToRead(const std::filesystem::path& file) {
    return ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

// Mode 0644 gives 0644, 0600 gives nothing; pipes and terminals are not judged.
std::optional<unsigned> OpenToOthers(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) {
        return status.st_mode & 07777;
    }
    return std::nullopt;
}

} // namespace nr::cli
