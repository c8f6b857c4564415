/*
 * Gets the device password from one source and turns it into the bytes to send. ReadPassword picks
 * the source: the file, else the environment variable, else the prompt. DevicePassword then checks
 * the text and converts it to Shift-JIS. Both steps are needed, since reading alone lets through
 * an empty variable or a password that is too long. Failures leave as PasswordError, a stopped
 * prompt as InterruptedPrompt.
 */
#include "cli/password.h"

#include "base/unique_fd.h"
#include "cli/language.h"
#include "cli/program_name.h"
#include "cli/prompt.h"
#include "cli/system.h"
#include "update/shift_jis.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace nr::cli {
namespace {

// Counted in Shift-JIS bytes, not characters: eight two-byte kanji fill it.
constexpr std::size_t kMaxPasswordBytes = 16;

// Without a line break find gives npos and substr keeps the whole text. "abc\r\nxyz" gives "abc";
// only one CR at the end goes.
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
    if (const std::optional<unsigned> bits = OpenToOthers(fd)) {
        // OpenToOthers masks the mode to four octal digits, so they and the terminating null fit.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", *bits);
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
    // Stopping at the line break matters for a pipe or a terminal, where waiting for the end of
    // input could block. A read may run past the break; FirstLine cuts the surplus.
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

// Standard input is duplicated because UniqueFd closes what it holds: descriptor 0 itself stays
// open.
std::string FromFile(const std::filesystem::path& file) {
    // "-": standard input, on which a side-by-side update hands each device its password where
    // the system has no path for an inherited descriptor.
    const base::UniqueFd fd(file == "-" ? ::dup(STDIN_FILENO) : OpenToRead(file));
    if (!fd.Valid()) {
        Unreadable(file, errno);
    }
    WarnWhenOpen(file, fd.Get());
    const std::string text = UpToLineBreak(file, fd.Get());
    // No bytes at all is told apart from a first line that is empty ("\n" or "\r\n"), so that the
    // message fits the file.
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

// Reads one line without echo from the terminal.
std::string FromPrompt() {
    const HiddenLine typed = ReadHiddenLine(Tr("cli", "password: "));
    switch (typed.end) {
    case PromptEnd::kNoTerminal:
        throw PasswordError(
            Tr("cli",
               "no password: give --password-file FILE or NRFW_PASSWORD, or run on a terminal"));
    case PromptEnd::kStopped:
        throw InterruptedPrompt();
    case PromptEnd::kLine:
        break;
    }
    return FirstLine(typed.text);
}

} // namespace

std::string ReadPassword(const std::optional<std::filesystem::path>& file) {
    if (file) {
        return FromFile(*file);
    }
    // A variable that is set but empty still counts as given: no prompt follows, and
    // DevicePassword refuses the empty text.
    if (const char* variable = std::getenv("NRFW_PASSWORD")) {
        // Copied first, because getenv's pointer must not be used once the variable is removed.
        std::string password = variable;
        ForgetPasswordVariable();
        return password;
    }
    return FromPrompt();
}

update::ShiftJisText DevicePassword(const std::string& text) {
    if (text.empty()) {
        throw PasswordError(Tr("cli", "the password is empty"));
    }
    // FirstLine does not rule this out: the variable is taken whole, and a CR inside a file's line
    // stays.
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw PasswordError(Tr("cli", "the password holds a line break"));
    }
    const std::optional<update::ShiftJisText> bytes = update::ToShiftJis(QString::fromUtf8(text));
    if (!bytes) {
        throw PasswordError(
            Tr("cli", "the password holds a character that the device cannot take"));
    }
    // Measured after the conversion, as the sizes differ: a hiragana letter is three bytes in
    // UTF-8 and two in Shift-JIS.
    if (bytes->Bytes().size() > kMaxPasswordBytes) {
        throw PasswordError(Tr("cli", "the password is longer than the device takes (%1 bytes)")
                                .Arg(kMaxPasswordBytes));
    }
    return *bytes;
}

} // namespace nr::cli
