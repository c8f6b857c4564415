#pragma once

#include "update/shift_jis_text.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace nr::ui {

// The window's edge for the texts that the device and the image hold as Shift-JIS (code page
// 932): the password and the versions.

// The text up to its first byte 0, as a label shows it.
QString FromShiftJis(const update::ShiftJisText& text);

// The text in Shift-JIS, or nothing when a character has no Shift-JIS form.
std::optional<update::ShiftJisText> ToShiftJis(const QString& text);

} // namespace nr::ui
