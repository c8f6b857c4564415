#pragma once

#include "platform/serial.h"

#include <termios.h>

#include <chrono>

namespace nr::platform {

// One function a direction: the line-settings record onto termios flags and back. The rate is
// not part of termios here (see line_rate.h).

// Whether the line can do what state asks. Refused: data bits outside 5..8, an unknown parity
// or stop-bit value, a rate of 0, and the handshakes that Linux terminals lack (DTR/DSR flow,
// DSR sensitivity, RTS toggling, error-character replacement, null stripping).
bool LineCanHonour(const Dcb& state);

// Puts the data bits, parity, stop bits, RTS/CTS flow and XON/XOFF flow of state onto settings,
// which must already be raw. One and a half stop bits become two (CSTOPB): a receiver that
// expects 1.5 accepts 2, and a UART sends 1.5 for CSTOPB with 5-bit characters. Parity checking
// of input (INPCK) follows the Parity flag when a parity is set.
void PutDcbOnTermios(const Dcb& state, termios& settings);

// The record that settings and rate describe. Fields and flag bits that termios does not hold
// (the XON/XOFF limits, DTR control, RTS control while no handshake is set, the other flags) come
// from kept, the record last set.
Dcb DcbFromTermios(const termios& settings, std::uint32_t rate, const Dcb& kept);

// How long one character occupies the line that state describes: the start bit, the data bits,
// the parity bit and the stop bits (one and a half counted as two, as the line gets them) at
// its rate. Zero when the record has no rate.
std::chrono::nanoseconds CharacterTime(const Dcb& state);

} // namespace nr::platform
