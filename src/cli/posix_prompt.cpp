// The prompt on the terminal (/dev/tty) with its echo off through termios.

#include "cli/prompt.h"

#include "base/unique_fd.h"
#include "cli/posix_stop_signals.h"
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace nr::cli {
namespace {

// One character typed at the terminal; nothing when the line ends (end of file, a hang-up) or a
// stop signal has arrived, which the wait watches beside the terminal.
std::optional<char> TypedCharacter(int tty) {
    pollfd watched[2] = {{tty, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    while (StopSignal() == 0) {
        WaitUntilReady(watched);
        if (watched[1].revents != 0) {
            break;
        }
        char c = 0;
        const ssize_t got = ::read(tty, &c, 1);
        if (got == 1) {
            return c;
        }
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return std::nullopt;
}

// The terminal's echo off while it lives; the settings come back as they were when it goes,
// however the prompt ends (a line, a signal, an error of the wait).
class EchoOff {
public:
    explicit EchoOff(int tty) : tty_(tty) {
        ::tcgetattr(tty_, &saved_);
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty_, TCSAFLUSH, &quiet);
    }
    ~EchoOff() { ::tcsetattr(tty_, TCSAFLUSH, &saved_); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int tty_;
    termios saved_{};
};

} // namespace

HiddenLine ReadHiddenLine(const std::string& prompt) {
    const base::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.Valid() || !::isatty(STDIN_FILENO)) {
        return {PromptEnd::kNoTerminal, {}};
    }
    std::string line;
    {
        const EchoOff echoOff(tty.Get());
        [[maybe_unused]] const ssize_t shown = ::write(tty.Get(), prompt.data(), prompt.size());
        std::optional<char> c;
        while ((c = TypedCharacter(tty.Get())) && *c != '\n') {
            line.push_back(*c);
        }
    }
    if (StopSignal() != 0) {
        [[maybe_unused]] const ssize_t newline = ::write(STDERR_FILENO, "\n", 1);
        return {PromptEnd::kStopped, {}};
    }
    return {PromptEnd::kLine, std::move(line)};
}

} // namespace nr::cli
