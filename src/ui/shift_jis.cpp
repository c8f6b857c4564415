#include "ui/shift_jis.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace nr::ui {

namespace {
// Code page 932: Shift-JIS with the vendor extensions the device's texts may use.
constexpr const char* kCodePage932 = "windows-31j";

// The converter swaps three control characters (bytes 0x1A, 0x1C, 0x7F stand for U+001C,
// U+007F, U+001A), where code page 932 keeps every ASCII character as its own byte. None of
// the three bytes is ever part of a double-byte character, so the swap is undone per character.
struct ControlSwap {
    char16_t ascii;
    char16_t converted;
};
constexpr std::array<ControlSwap, 3> kControlSwaps = {{{0x1A, 0x1C}, {0x1C, 0x7F}, {0x7F, 0x1A}}};

char16_t ConverterControl(char16_t ascii) {
    for (const ControlSwap swap : kControlSwaps) {
        if (swap.ascii == ascii) {
            return swap.converted;
        }
    }
    return ascii;
}

char16_t AsciiControl(char16_t converted) {
    for (const ControlSwap swap : kControlSwaps) {
        if (swap.converted == converted) {
            return swap.ascii;
        }
    }
    return converted;
}

QString Mapped(QString text, char16_t (*map)(char16_t)) {
    for (QChar& character : text) {
        character = QChar(map(character.unicode()));
    }
    return text;
}
} // namespace

QString FromShiftJis(const update::ShiftJisText& text) {
    const std::string_view bytes =
        std::string_view(text.Bytes()).substr(0, text.Bytes().find('\0'));
    QStringDecoder decode(kCodePage932);
    const QString decoded =
        decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return Mapped(decoded, AsciiControl);
}

std::optional<update::ShiftJisText> ToShiftJis(const QString& text) {
    QStringEncoder encode(kCodePage932);
    const QByteArray bytes = encode(Mapped(text, ConverterControl));
    if (encode.hasError()) {
        return std::nullopt;
    }
    return update::ShiftJisText(bytes.toStdString());
}

} // namespace nr::ui
