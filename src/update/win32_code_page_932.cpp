/*
 * Converts text between code page 932 bytes and Qt's UTF-16 strings through the Windows conversion
 * calls, each run twice: once without a buffer to learn the length, then again to fill one of
 * exactly that length.
 */
#include "update/code_page_932.h"

#include <windows.h>

namespace nr::update {

namespace {
constexpr UINT kCodePage932 = 932;
} // namespace

QString DecodeCodePage932(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(kCodePage932, 0, bytes.data(), size, nullptr, 0);
    // The length counts no terminator, as the size is passed explicitly; the cast below needs
    // wchar_t to be 16 bits, as on Windows.
    QString text(length, QChar());
    ::MultiByteToWideChar(kCodePage932, 0, bytes.data(), size,
                          reinterpret_cast<wchar_t*>(text.data()), length);
    return text;
}

std::optional<QByteArray> EncodeCodePage932(const QString& text) {
    // The Windows call fails on a zero length, so empty text gets empty bytes here, not nullopt.
    if (text.isEmpty()) {
        return QByteArray();
    }
    // Without best-fit, a character without a form of its own takes the default character and
    // says so, instead of becoming a look-alike.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide, size,
                                             nullptr, 0, nullptr, nullptr);
    QByteArray bytes(length, '\0');
    BOOL usedDefault = FALSE;
    ::WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide, size, bytes.data(), length,
                          nullptr, &usedDefault);
    if (usedDefault) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace nr::update
