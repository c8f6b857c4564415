/*
 * Chooses the message language from locale values, loads one Qt translator for it and fills the
 * numbered places in texts. Tr reads the shared translator without a lock and returns a Message,
 * which keeps its values apart until Text joins them.
 */
#include "program/language.h"

#include <QString>
#include <QTranslator>

#include <cstdlib>

#include <memory>

namespace nr::program {
namespace {

// Loaded once by LoadTranslations, before any Tr, and only read afterwards.
std::unique_ptr<QTranslator> translator;

constexpr char kTranslationFile[] = "nr-fwupdate-cli_ja.qm";

} // namespace

Language LanguageOf(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        // An empty value counts as unset: LC_ALL="" with LANG="ja_JP.UTF-8" gives Japanese, while
        // LC_ALL="C" ends the search with English.
        if (value != nullptr && *value != '\0') {
            return std::string_view(value).starts_with("ja") ? Language::kJapanese
                                                             : Language::kEnglish;
        }
    }
    return Language::kEnglish;
}

Language EnvironmentLanguage() {
    return LanguageOf(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

bool LoadTranslations(Language language, const std::vector<std::filesystem::path>& folders) {
    if (language == Language::kEnglish) {
        return true;
    }
    for (const std::filesystem::path& folder : folders) {
        // Each folder gets a fresh translator, and the shared one is replaced only after a load
        // succeeds.
        auto loaded = std::make_unique<QTranslator>();
        if (loaded->load(QString::fromStdString((folder / kTranslationFile).string()))) {
            translator = std::move(loaded);
            return true;
        }
    }
    return false;
}

std::vector<std::filesystem::path> TranslationFolders(const std::filesystem::path& programPath) {
    // Never a folder relative to the working one, whose files are anybody's.
    if (!programPath.is_absolute()) {
        return {};
    }
    const std::filesystem::path folder = programPath.parent_path();
    return {folder, folder / ".." / "share" / "nr-fwupdate" / "translations"};
}

Message& Message::Arg(std::string_view value) {
    // Copies the characters, so the caller's buffer need not outlive the call.
    values_.emplace_back(value);
    return *this;
}

Message& Message::Arg(long long number) {
    return Arg(std::to_string(number));
}

std::string Message::Text() const {
    std::string text;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const char next = i + 1 < text_.size() ? text_[i + 1] : '\0';
        // A character below '1' wraps to a huge index, which the tests below turn away.
        const std::size_t index = static_cast<std::size_t>(next - '1');
        // One digit is read, so "%12" is the first value followed by "2". A place without a value,
        // such as "%3" when two were given, stays in the text as written.
        if (text_[i] == '%' && next >= '1' && next <= '9' && index < values_.size()) {
            text += values_[index];
            ++i;
        } else {
            text += text_[i];
        }
    }
    return text;
}

Message Tr(const char* context, const char* source) {
    if (translator) {
        const QString translated = translator->translate(context, source);
        // An empty result means no translation was found, and the source text is used.
        if (!translated.isEmpty()) {
            return Message(translated.toStdString());
        }
    }
    return Message(source);
}

} // namespace nr::program
