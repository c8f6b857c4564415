#include "cli/password.h"

#include "cli/stop_signals.h"
#include "update/shift_jis.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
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

std::string FromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw PasswordError("cannot read the password file " + file.string());
    }
    return FirstLine(line);
}

// One character typed at the terminal; nothing when the line ends (end of file, a hang-up) or a
// stop signal has arrived, which the wait watches beside the terminal.
std::optional<char> TypedCharacter(int tty) {
    pollfd watched[2] = {{tty, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    while (StopSignal() == 0) {
        if (::poll(watched, 2, -1) < 0) {
            continue; // EINTR: the loop looks at the signal
        }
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

// Reads one line from the terminal with its echo off; the echo comes back also when a signal
// ends the prompt.
std::string FromPrompt() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0 || !::isatty(STDIN_FILENO)) {
        if (tty >= 0) {
            ::close(tty);
        }
        throw PasswordError(
            "no password: give --password-file FILE or NRFW_PASSWORD, or run on a terminal");
    }
    termios saved{};
    ::tcgetattr(tty, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    constexpr char kPrompt[] = "password: ";
    [[maybe_unused]] const ssize_t shown = ::write(tty, kPrompt, sizeof kPrompt - 1);
    std::string line;
    std::optional<char> c;
    while ((c = TypedCharacter(tty)) && *c != '\n') {
        line.push_back(*c);
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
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
        throw PasswordError("the password is empty");
    }
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw PasswordError("the password holds a line break");
    }
    const std::optional<update::ShiftJisText> bytes = update::ToShiftJis(QString::fromUtf8(text));
    if (!bytes) {
        throw PasswordError("the password holds a character that the device cannot take");
    }
    if (bytes->Bytes().size() > kMaxPasswordBytes) {
        throw PasswordError("the password is longer than the device takes (16 bytes)");
    }
    return *bytes;
}

} // namespace nr::cli
