#include "cli/password.h"

#include "update/shift_jis.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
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

volatile std::sig_atomic_t promptInterrupted = 0;

void OnPromptInterrupt(int) {
    promptInterrupted = 1;
}

// Reads one line from the terminal with its echo off; the echo comes back also when Ctrl-C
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
    struct sigaction interrupt {};
    interrupt.sa_handler = OnPromptInterrupt; // no SA_RESTART: the read returns EINTR
    struct sigaction previous {};
    ::sigaction(SIGINT, &interrupt, &previous);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    constexpr char kPrompt[] = "password: ";
    [[maybe_unused]] const ssize_t shown = ::write(tty, kPrompt, sizeof kPrompt - 1);
    std::string line;
    char c = 0;
    ssize_t got = 0;
    while ((got = ::read(tty, &c, 1)) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::sigaction(SIGINT, &previous, nullptr);
    ::close(tty);
    if (promptInterrupted) {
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
