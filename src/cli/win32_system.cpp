#include "cli/system.h"

#include <windows.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <system_error>

namespace nr::cli {

std::filesystem::path ThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "GetModuleFileName");
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

program::Language SystemLanguage() {
    const char* lcAll = std::getenv("LC_ALL");
    const char* lcMessages = std::getenv("LC_MESSAGES");
    const char* lang = std::getenv("LANG");
    const auto unset = [](const char* value) {
        return value == nullptr || *value == '\0';
    };
    if (unset(lcAll) && unset(lcMessages) && unset(lang)) {
        return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE
                   ? program::Language::kJapanese
                   : program::Language::kEnglish;
    }
    return program::LanguageOf(lcAll, lcMessages, lang);
}

// Windows sends no signal for a write to a pipe that nobody reads: the write fails.
void IgnoreBrokenPipe() {}

void ForgetPasswordVariable() {
    ::_putenv_s("NRFW_PASSWORD", "");
}

int OpenToRead(const std::filesystem::path& file) {
    return ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Who may read a file on Windows is its access list, not permission bits: not checked.
std::optional<unsigned> OpenToOthers(int) {
    return std::nullopt;
}

} // namespace nr::cli
