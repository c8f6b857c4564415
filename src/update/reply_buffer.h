#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nr::update {

// Length that the reply buffer keeps itself within: a chunk that would take it past this first
// drops as many of the oldest characters as the chunk has bytes.
inline constexpr std::ptrdiff_t kReplyBufferSoftLimit = 250;
// What may be left of the older text after such a drop, counting the chunk's bytes.
inline constexpr std::ptrdiff_t kReplyBufferHardLimit = 255;

// Adds one received chunk to the reply buffer and returns the new buffer.
//
// `chunk` is the whole read buffer of n bytes, where n is the byte count the receive
// notification reported; if the read returned fewer bytes, the rest of the chunk is zero. Only
// the bytes before the first zero byte are text; bytes after it are lost. If the buffer is
// longer than 250 - n, its first n characters are dropped and at most the next 255 - n are kept
// before the text is appended (nothing is kept when 255 - n is not positive). So a buffer never
// grows past 250 characters while chunks stay within 250 bytes; a longer chunk replaces the
// buffer with its own text, and the next chunk brings the buffer back to at most 255.
std::string AppendReceived(std::string buffer, std::string_view chunk);

} // namespace nr::update
