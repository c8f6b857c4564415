#include "cli/password.h"

#include "base/unique_fd.h"
#include "cli/language.h"
#include "cli/program_name.h"
#include "cli/stop_signals.h"
#include "update/shift_jis.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace nr::cli {
namespace {

constexpr std::size_t kMaxPasswordBytes = 16;

std::string FirstLine(std::string text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) {
        text.pop_back();
    }
    return text;
}

// Why the password file cannot be read: the system's word for errno.
[[noreturn]] void Unreadable(const std::filesystem::path& file, int error) {
    throw PasswordError(Tr("cli", "cannot read the password file %1: %2")
                            .Arg(file.string())
                            .Arg(std::strerror(error)));
}

// The password file may be open to others: it is read all the same, with a warning.
void WarnWhenOpen(const std::filesystem::path& file, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        const std::string warning =
            Tr("cli", "warning: the password file %1 is open to group or others (mode %2): "
                      "chmod 600 %1")
                .Arg(file.string())
                .Arg(mode);
        std::fprintf(stderr, "%s: %s\n", kProgramName, warning.c_str());
    }
}

// The file's bytes up to its first line break, or all of them.
std::string UpToLineBreak(const std::filesystem::path& file, int fd) {
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Unreadable(file, errno);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string FromFile(const std::filesystem::path& file) {
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        Unreadable(file, errno);
    }
    WarnWhenOpen(file, fd.Get());
    const std::string text = UpToLineBreak(file, fd.Get());
    if (text.empty()) {
        throw PasswordError(Tr("cli", "the password file %1 is empty").Arg(file.string()));
    }
    std::string password = FirstLine(text);
    if (password.empty()) {
        throw PasswordError(
            Tr("cli", "the password file %1 begins with an empty line").Arg(file.string()));
    }
    return password;
}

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

// Reads one line from the terminal with its echo off.
std::string FromPrompt() {
    const base::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.Valid() || !::isatty(STDIN_FILENO)) {
        throw PasswordError(
            Tr("cli",
               "no password: give --password-file FILE or NRFW_PASSWORD, or run on a terminal"));
    }
    std::string line;
    {
        const EchoOff echoOff(tty.Get());
        const std::string prompt = Tr("cli", "password: ");
        [[maybe_unused]] const ssize_t shown = ::write(tty.Get(), prompt.data(), prompt.size());
        std::optional<char> c;
        while ((c = TypedCharacter(tty.Get())) && *c != '\n') {
            line.push_back(*c);
        }
    }
    if (StopSignal() != 0) {
        [[maybe_unused]] const ssize_t newline = ::write(STDERR_FILENO, "\n", 1);
        throw InterruptedPrompt();
    }
    return FirstLine(line);
}

} // namespace

std::string ReadPassword(const std::optional<std::filesystem::path>& file) {
    if (file) {
        return FromFile(*file);
    }
    if (const char* variable = std::getenv("NRFW_PASSWORD")) {
        std::string password = variable;
        ::unsetenv("NRFW_PASSWORD");
        return password;
    }
    return FromPrompt();
}

update::ShiftJisText DevicePassword(const std::string& text) {
    if (text.empty()) {
        throw PasswordError(Tr("cli", "the password is empty"));
    }
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw PasswordError(Tr("cli", "the password holds a line break"));
    }
    const std::optional<update::ShiftJisText> bytes = update::ToShiftJis(QString::fromUtf8(text));
    if (!bytes) {
        throw PasswordError(
            Tr("cli", "the password holds a character that the device cannot take"));
    }
    if (bytes->Bytes().size() > kMaxPasswordBytes) {
        throw PasswordError(Tr("cli", "the password is longer than the device takes (%1 bytes)")
                                .Arg(kMaxPasswordBytes));
    }
    return *bytes;
}

} // namespace nr::cli
