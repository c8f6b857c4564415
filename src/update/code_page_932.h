#pragma once

// Code page 932, Shift-JIS with the vendor extensions the device's texts may use, on the
// converter of the system the build is for: Qt's (ICU's) on POSIX (posix_code_page_932.cpp),
// the system's own on Windows (win32_code_page_932.cpp), where Qt has no ICU.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace nr::update {

// The text of the bytes; every ASCII byte is its own character.
QString DecodeCodePage932(std::string_view bytes);

// The bytes of the text, or nothing when a character has no code page 932 form.
std::optional<QByteArray> EncodeCodePage932(const QString& text);

} // namespace nr::update
