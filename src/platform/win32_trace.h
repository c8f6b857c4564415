#pragma once

// The Windows writers of the serial trace (see trace.h): one line for every Win32 call that the
// port makes, with the code of GetLastError by name and number when it failed, and the bytes
// each read and write moved. Lines name the port:
//
//     nrfw-trace 1234.567 COM20: WriteFile(13) = 13 "*******#VER\r\n"
//     nrfw-trace 1234.567 COM20: WaitCommEvent = failed ERROR_OPERATION_ABORTED (995)
//
// Each keeps GetLastError as it found it. Callers test TraceOn() first.

#include <cstddef>
#include <string_view>

namespace nr::platform {

// A call on port that succeeded (code 0) or failed with code.
void TraceWin32Call(std::string_view port, std::string_view call, unsigned long code);
// TraceWin32Call with the answer of a call that succeeded.
void TraceWin32Answer(std::string_view port, std::string_view call, unsigned long code,
                      unsigned long answer);
// A read or write on port of count bytes that moved moved bytes and ended with code.
void TraceWin32Transfer(std::string_view port, std::string_view call, std::size_t count,
                        std::size_t moved, unsigned long code, const void* bytes);

} // namespace nr::platform
