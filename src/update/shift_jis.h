#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace nr::update {

// The window's texts and the device's bytes are Shift-JIS (code page 932).

// The text of the bytes up to the first byte 0, as a label shows it.
QString FromShiftJis(std::string_view bytes);

// The Shift-JIS bytes of the text, or nothing when a character has no Shift-JIS form.
std::optional<std::string> ToShiftJis(const QString& text);

} // namespace nr::update
