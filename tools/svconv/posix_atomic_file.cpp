#include "atomic_file.h"

#include "base/unique_fd.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nr::svconv {
namespace {

[[noreturn]] void Fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// The signals that end the program while it writes: a temporary file it leaves would stay
// beside the target for good.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that an ending signal removes, set only while it exists under that name.
// The handler reads it; the signals are blocked whenever it changes.
char pendingRemoval[PATH_MAX];
volatile sig_atomic_t removalArmed = 0;

extern "C" void RemoveAndEnd(int signal) {
    if (removalArmed != 0) {
        ::unlink(pendingRemoval);
    }
    // Ends the program as the signal would have, now that nothing is left behind.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Blocks the ending signals for its lifetime, so that the temporary file and what the handler
// knows of it change together.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kEndingSignals) {
            sigaddset(&set, signal);
        }
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_;
};

// The mode for the new file: the replaced file's, or that of an ordinary new file (mkstemp
// creates it readable by its owner only).
mode_t ModeFor(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A temporary file beside the target; removed again unless it has been renamed onto the target,
// also when an ending signal comes first.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target)
        : path_((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string()) {
        if (path_.size() >= sizeof pendingRemoval) {
            Fail(ENAMETOOLONG, "cannot create a temporary file beside \"" + target.string() + "\"");
        }
        for (const int signal : kEndingSignals) {
            struct sigaction action {};
            action.sa_handler = RemoveAndEnd;
            ::sigaction(signal, &action, nullptr);
        }
        const SignalsHeld held;
        fd_.Reset(::mkstemp(path_.data()));
        if (!fd_.Valid()) {
            Fail(errno, "cannot create a temporary file beside \"" + target.string() + "\"");
        }
        std::memcpy(pendingRemoval, path_.c_str(), path_.size() + 1);
        removalArmed = 1;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        fd_.Reset(); // closed before its name goes
        const SignalsHeld held;
        if (removalArmed != 0) {
            ::unlink(path_.c_str());
            removalArmed = 0;
        }
    }

    void Write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_.Get(), data.data(), data.size());
            if (n < 0) {
                const int err = errno;
                if (err == EINTR) {
                    continue;
                }
                Fail(err, "cannot write \"" + path_ + "\"");
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void SetMode(mode_t mode) {
        if (::fchmod(fd_.Get(), mode) != 0) {
            Fail(errno, "cannot set the mode of \"" + path_ + "\"");
        }
    }

    void RenameTo(const std::filesystem::path& target) {
        if (::fsync(fd_.Get()) != 0) {
            Fail(errno, "cannot write \"" + path_ + "\" to disk");
        }
        if (::close(fd_.Release()) != 0) {
            Fail(errno, "cannot write \"" + path_ + "\"");
        }
        // Once renamed, the temporary name is the target's: the handler must not remove it.
        const SignalsHeld held;
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            Fail(errno, "cannot replace \"" + target.string() + "\"");
        }
        removalArmed = 0;
    }

private:
    std::string path_;
    base::UniqueFd fd_;
};

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view data) {
    const mode_t mode = ModeFor(target);
    TempFile temp(target);
    temp.Write(data);
    temp.SetMode(mode);
    temp.RenameTo(target);
}

} // namespace nr::svconv
