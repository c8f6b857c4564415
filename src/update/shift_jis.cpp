/*
 * Converts between code page 932 bytes and QString.
 */
#include "update/shift_jis.h"

#include "update/code_page_932.h"

namespace nr::update {

QString FromShiftJis(const ShiftJisText& text) {
    // Without a zero byte, find gives npos and substr takes all the bytes.
    return DecodeCodePage932(std::string_view(text.Bytes()).substr(0, text.Bytes().find('\0')));
}

std::optional<ShiftJisText> ToShiftJis(const QString& text) {
    const std::optional<QByteArray> bytes = EncodeCodePage932(text);
    if (!bytes) {
        return std::nullopt;
    }
    return ShiftJisText(bytes->toStdString());
}

} // namespace nr::update
