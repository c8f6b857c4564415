#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The command's messages in the user's language (the command line's own among them, which every
// program shares). Every text the command prints is an English source text marked with
// Tr("cli", "..."), which lupdate finds (-tr-function-alias
// translate+=Tr); translations/nr-fwupdate-cli_ja.ts holds its Japanese. A text with numbers or
// names takes them as %1, %2... through Arg, so that each language orders its own words.
namespace nr::program {

enum class Language { kEnglish, kJapanese };

// The language of messages that the locale asks for: the first non-empty of LC_ALL, LC_MESSAGES
// and LANG (nullptr for unset); Japanese when it begins with "ja", English otherwise (C, POSIX,
// none, any other language).
Language LanguageOf(const char* lcAll, const char* lcMessages, const char* lang);
// The same for this process's environment.
Language EnvironmentLanguage();

// Loads the translations of language from the first folder that holds them; English needs none.
// False when none of the folders does, and the texts then stay English. Call once, before the
// first Tr; no QCoreApplication is needed.
bool LoadTranslations(Language language, const std::vector<std::filesystem::path>& folders);
// Where the translations of the program at programPath are: beside it (the build tree) and in
// ../share/nr-fwupdate/translations from its folder (installed); none for a path that is not
// absolute (the program's path unknown).
std::vector<std::filesystem::path> TranslationFolders(const std::filesystem::path& programPath);

// A message in UTF-8 whose %1, %2... are filled with the values given to Arg in turn, in one
// pass over the text, so that a value that holds "%2" is taken as it is.
class Message {
public:
    explicit Message(std::string text) : text_(std::move(text)) {}
    Message& Arg(std::string_view value);
    Message& Arg(long long number);
    std::string Text() const;
    operator std::string() const { return Text(); } // NOLINT: a message is used as its text

private:
    std::string text_;
    std::vector<std::string> values_;
};

// The translation of the English source text in context, or the source when there is none.
Message Tr(const char* context, const char* source);

} // namespace nr::program
