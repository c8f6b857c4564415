#include "update/protocol.h"

namespace nr::update {

namespace {

// "*" password "#" command, as the device expects every request to begin.
std::string Request(std::string_view password, std::string_view command) {
    std::string text = "*";
    text += password;
    text += '#';
    text += command;
    return text;
}

} // namespace

std::string VersionRequest(std::string_view password) {
    return Request(password, "VER") + kCr + kLf;
}

std::string UpdateRequest(std::string_view password) {
    return Request(password, "UPDATE") + kCr;
}

std::string ImageLine(std::string_view line) {
    // Sized once: built from the line alone, the text would grow again for its CR, a second
    // allocation and copy for every line of an upload.
    std::string text;
    text.reserve(line.size() + sizeof kCr);
    text += line;
    text += kCr;
    return text;
}

} // namespace nr::update
