#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nr::sim {

// What count bytes sent with other line settings look like at the receiving end: characters
// cut at the wrong bit times, mostly runs of ones with a few low zero bits (0x80-0xFF). Never
// ASCII, so it can never read as a protocol text. Deterministic for a seed.
std::string LineGarbage(std::size_t count, std::uint32_t seed);

// count bytes of printable noise in lines of 62 characters plus CR LF, made of digits, the
// letters a-f and a few signs: no protocol text ("Ver", "Err", ">", ":", "LOADER", "PROGRAM")
// can occur in it.
std::string NoiseText(std::size_t count);

// The index-th status line that a chattering device sends, with CR LF around it; withNul puts
// NUL bytes inside it. None of them holds a protocol text.
std::string ChatterLine(std::size_t index, bool withNul);

} // namespace nr::sim
