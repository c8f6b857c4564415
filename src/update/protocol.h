#pragma once

#include <string>
#include <string_view>

// The device protocol as bytes on the serial line. Texts are 8-bit byte strings; the password
// is inserted byte for byte as typed (Shift-JIS bytes from the password box).
namespace nr::update {

inline constexpr char kCr = '\r';
inline constexpr char kLf = '\n';

// Tool to device.
// "*" password "#VER" CR LF: asks for the device's firmware version; proves the line speed and
// the password.
std::string VersionRequest(std::string_view password);
// "*" password "#UPDATE" CR: asks the device to enter its loader.
std::string UpdateRequest(std::string_view password);
// One line of the firmware image followed by CR (no LF).
std::string ImageLine(std::string_view line);
// A lone CR after the last image line.
inline constexpr std::string_view kEndMark = "\r";

// Device to tool: texts searched for in the reply buffer, case-sensitive.
inline constexpr std::string_view kVersionReply = "Ver";     // start of the version report
inline constexpr std::string_view kPromptReply = ">";        // the device's prompt
inline constexpr char kVersionLead = ':';                    // precedes the version text
inline constexpr std::string_view kRefusalReply = "Err";     // request refused (wrong password)
inline constexpr std::string_view kLoaderReply = "LOADER";   // loader ready for the image
inline constexpr std::string_view kProgramReply = "PROGRAM"; // image programmed

} // namespace nr::update
