/*
 * Composes the text of trace lines for Win32 calls and passes it to trace_detail to be written.
 * Answers go through the plain call writer, while transfers build their own head; both routes end
 * by setting the last error to code, because writing the line may change it.
 */
#include "platform/win32_trace.h"

#include "platform/trace_lines.h"
#include "platform/win32_errors.h"

#include <windows.h>

#include <string>

namespace nr::platform {
namespace {

// " = ok", or " = failed" with the code by name and number.
std::string Outcome(unsigned long code) {
    if (code == ERROR_SUCCESS) {
        return " = ok";
    }
    return " = failed " + Win32ErrorName(code) + " (" + std::to_string(code) + ")";
}

} // namespace

void TraceWin32Call(std::string_view port, std::string_view call, unsigned long code) {
    trace_detail::EmitLine(std::string(port) + ": " + std::string(call) + Outcome(code));
    ::SetLastError(code);
}

void TraceWin32Answer(std::string_view port, std::string_view call, unsigned long code,
                      unsigned long answer) {
    // The answer is shown only for code 0: answer 1 reads "WaitCommEvent -> 1 = ok", a failure
    // just the call's name.
    const std::string answered = code == ERROR_SUCCESS
                                     ? std::string(call) + " -> " + std::to_string(answer)
                                     : std::string(call);
    TraceWin32Call(port, answered, code);
}

void TraceWin32Transfer(std::string_view port, std::string_view call, std::size_t count,
                        std::size_t moved, unsigned long code, const void* bytes) {
    std::string head =
        std::string(call) + "(" + std::to_string(count) + ") = " + std::to_string(moved);
    // A transfer can fail after moving some bytes, so the count stays in front of the error.
    if (code != ERROR_SUCCESS) {
        head += ", failed " + Win32ErrorName(code) + " (" + std::to_string(code) + ")";
    }
    trace_detail::EmitTransfer(port, call, head, {static_cast<const char*>(bytes), moved});
    ::SetLastError(code);
}

} // namespace nr::platform
