#pragma once

#include <string>
#include <string_view>

// Text between the UTF-8 of our strings and the UTF-16 of the system's wide calls (Windows only).
namespace nr::base {

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

} // namespace nr::base
