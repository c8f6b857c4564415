#include "update/code_page_932.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace nr::update {

namespace {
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

QString DecodeCodePage932(std::string_view bytes) {
    QStringDecoder decode(kCodePage932);
    const QString decoded =
        decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return Mapped(decoded, AsciiControl);
}

std::optional<QByteArray> EncodeCodePage932(const QString& text) {
    QStringEncoder encode(kCodePage932);
    QByteArray bytes = encode(Mapped(text, ConverterControl));
    if (encode.hasError()) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace nr::update
