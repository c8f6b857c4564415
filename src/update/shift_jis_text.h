#pragma once

#include <string>
#include <utility>

namespace nr::update {

// Text as Shift-JIS (code page 932) bytes: the password as the device compares it, the
// versions as the image and the device write them. The update passes it on untouched; only
// the window converts it, at its edge (ui/shift_jis.h). Every other text of the view is UTF-8.
class ShiftJisText {
public:
    ShiftJisText() = default;
    explicit ShiftJisText(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

} // namespace nr::update
