#include "update/reply_buffer.h"

#include <algorithm>

namespace nr::update {

std::string AppendReceived(std::string buffer, std::string_view chunk) {
    // Signed throughout: a chunk of more than 250 bytes makes both limits negative.
    const auto n = static_cast<std::ptrdiff_t>(chunk.size());
    const auto length = static_cast<std::ptrdiff_t>(buffer.size());
    if (length > kReplyBufferSoftLimit - n) {
        const std::ptrdiff_t dropped = std::min(n, length);
        const std::ptrdiff_t kept = std::max(kReplyBufferHardLimit - n, std::ptrdiff_t{0});
        buffer = buffer.substr(static_cast<std::size_t>(dropped), static_cast<std::size_t>(kept));
    }
    buffer += chunk.substr(0, chunk.find('\0'));
    return buffer;
}

} // namespace nr::update
