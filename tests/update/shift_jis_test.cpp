#include "update/shift_jis.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nr::update {
namespace {

using namespace std::string_literals;

// The device's and the image's texts in code page 932, and how the window shows them: each
// system's converter must read them alike, and write them back as they were.
TEST(ShiftJis, ReadsAndWritesCodePage932) {
    const struct {
        const char* name;
        std::string bytes;
        const char16_t* text;
    } cases[] = {
        {"Ascii", "NR-6174 Ver 1.02", u"NR-6174 Ver 1.02"},
        // Code page 932 keeps every ASCII byte as itself, controls and backslash included.
        {"Controls", "\x01\x1A\x1C\x7F", u"\x01\x1A\x1C\x7F"},
        {"BackslashAndTilde", "\\~", u"\\~"},
        {"HalfWidthKana", "\xB1\xDD", u"ｱﾝ"},
        {"Kanji", "\x93\xFA\x96\x7B", u"日本"},
        {"CircledDigit", "\x87\x40", u"①"},      // a vendor extension
        {"SmallRomanNumeral", "\xFA\x40", u"ⅰ"}, // another vendor's extension
        {"WaveDashAndMinus", "\x81\x60\x81\x7C", u"～－"},
        {"Empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(FromShiftJis(ShiftJisText(c.bytes)), text);
        const std::optional<ShiftJisText> written = ToShiftJis(text);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->Bytes(), c.bytes);
    }
}

TEST(ShiftJis, ShowsTheTextUpToItsFirstZeroByte) {
    EXPECT_EQ(FromShiftJis(ShiftJisText("Ver\0 junk"s)), QStringLiteral("Ver"));
}

// A character without a form of its own is refused, never written as a look-alike.
TEST(ShiftJis, RefusesACharacterWithoutAForm) {
    for (const char16_t* text : {u"☃", u"caf\u00E9", u"\u00A5"}) {
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        EXPECT_FALSE(ToShiftJis(QString::fromUtf16(text)).has_value());
    }
}

} // namespace
} // namespace nr::update
