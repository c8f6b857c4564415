#pragma once

#include <string>
#include <string_view>

namespace nr::firmware {

class LineStore;

// The scrambling of .sv images: the byte at 1-based column c is stored as its value plus k(c),
// modulo 256, where k is the short table of offsets in scramble.cpp, repeated along the line and
// restarted on every line.
std::string ScrambleLine(std::string_view plain);
std::string DescrambleLine(std::string_view scrambled);

// Descrambles every line of the store in place.
void AnTextConv(LineStore& store);

} // namespace nr::firmware
