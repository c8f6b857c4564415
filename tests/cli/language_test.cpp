// The language that the locale asks for, and the filling of a message's %1, %2...

#include "program/language.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <set>

namespace {

using nr::program::Language;
using nr::program::LanguageOf;
using nr::program::Message;

TEST(LanguageOf, TheFirstLocaleVariableSetDecides) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language language;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, Language::kEnglish},
        {nullptr, nullptr, "C", Language::kEnglish},
        {nullptr, nullptr, "POSIX", Language::kEnglish},
        {nullptr, nullptr, "C.UTF-8", Language::kEnglish},
        {nullptr, nullptr, "en_US.UTF-8", Language::kEnglish},
        {nullptr, nullptr, "de_DE.UTF-8", Language::kEnglish},
        {nullptr, nullptr, "ja", Language::kJapanese},
        {nullptr, nullptr, "ja_JP", Language::kJapanese},
        {nullptr, nullptr, "ja_JP.UTF-8", Language::kJapanese},
        {nullptr, nullptr, "ja_JP.eucJP", Language::kJapanese},
        // Only the beginning counts.
        {nullptr, nullptr, "en_JP.UTF-8", Language::kEnglish},
        {nullptr, nullptr, "JA_JP.UTF-8", Language::kEnglish},
        // LC_ALL over LC_MESSAGES over LANG, each way round.
        {"ja_JP.UTF-8", nullptr, "C", Language::kJapanese},
        {"C", nullptr, "ja_JP.UTF-8", Language::kEnglish},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::kEnglish},
        {nullptr, "ja_JP.UTF-8", "C", Language::kJapanese},
        {nullptr, "C", "ja_JP.UTF-8", Language::kEnglish},
        // An empty variable is as good as unset.
        {"", "", "ja_JP.UTF-8", Language::kJapanese},
        {"", "en_US.UTF-8", "ja_JP.UTF-8", Language::kEnglish},
        {"", "", "", Language::kEnglish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "(unset)") + " " +
                     (c.lcMessages ? c.lcMessages : "(unset)") + " " +
                     (c.lang ? c.lang : "(unset)"));
        EXPECT_EQ(LanguageOf(c.lcAll, c.lcMessages, c.lang), c.language);
    }
}

TEST(Message, FillsEachNumberWithItsValueOnce) {
    struct Case {
        Message message;
        std::string text;
    };
    const Case cases[] = {
        {Message("no arguments, 100%"), "no arguments, 100%"},
        {Message("%1 of %2").Arg(3).Arg("40"), "3 of 40"},
        // The order of the words is the language's: a value goes where its number stands.
        {Message("%2 行中 %1 行目").Arg(3).Arg(40), "40 行中 3 行目"},
        {Message("%1 and %1").Arg("a"), "a and a"},
        // A value is taken as it is, even one that looks like a number's place.
        {Message("%1: %2").Arg("/dev/%2").Arg("gone"), "/dev/%2: gone"},
        // A number without its value stays as it is.
        {Message("%1 %3").Arg("x"), "x %3"},
        {Message("%").Arg("x"), "%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message.Text(), c.text);
    }
}

// The translations are looked for beside the program and where it is installed, never from the
// working folder.
TEST(TranslationFolders, AreBesideTheProgramAndInItsShareFolder) {
    using Folders = std::vector<std::filesystem::path>;
    EXPECT_EQ(nr::program::TranslationFolders("/usr/bin/nr-fwupdate-cli"),
              (Folders{"/usr/bin", "/usr/bin/../share/nr-fwupdate/translations"}));
    EXPECT_EQ(nr::program::TranslationFolders(""), Folders{});
    EXPECT_EQ(nr::program::TranslationFolders("nr-fwupdate-cli"), Folders{});
}

// The numbers %1, %2... that a text fills.
std::set<QString> Places(const QString& text) {
    std::set<QString> places;
    QRegularExpressionMatchIterator found = QRegularExpression("%[1-9]").globalMatch(text);
    while (found.hasNext()) {
        places.insert(found.next().captured());
    }
    return places;
}

// Each Japanese text is finished and fills the same numbers as its English source: none of
// the command's names or numbers is lost, or shown as "%2", in Japanese.
TEST(Translations, EachJapaneseTextFillsTheNumbersOfItsSource) {
    QFile file(NRFW_SOURCE_DIR "/translations/nr-fwupdate-cli_ja.ts");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader ts(&file);
    QString source;
    int messages = 0;
    while (!ts.atEnd()) {
        if (ts.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (ts.name() == QLatin1String("source")) {
            source = ts.readElementText();
        } else if (ts.name() == QLatin1String("translation")) {
            SCOPED_TRACE(source.toStdString());
            EXPECT_TRUE(ts.attributes().value("type").isEmpty());
            const QString translation = ts.readElementText();
            EXPECT_FALSE(translation.isEmpty());
            EXPECT_EQ(Places(translation), Places(source));
            ++messages;
        }
    }
    EXPECT_FALSE(ts.hasError()) << ts.errorString().toStdString();
    EXPECT_GT(messages, 0);
}

} // namespace
