#pragma once

// The serial trace: one line on a stream for every system call the port makes (on Windows the
// Win32 calls, written by win32_trace.h with their native codes; below, the POSIX port's) on a
// terminal (the open, the termios and modem-line calls, each read, write, poll and wait, the
// close) with its arguments, its result and errno by name and text, and the bytes each read
// and write moved. A line reads
//
//     nrfw-trace 1234.567 fd 5: write(13) = 13 "*******#VER\r\n"
//
// with the monotonic clock in milliseconds and the terminal's descriptor; the open's line names
// the terminal's path. The watch thread's look at the modem lines every 20 ms, and the waits it
// ends, show only when they find something. Printable bytes show as they are, the others
// escaped (\r, \n, \t, \\, \", \xNN). Bytes of a secret given to TraceSecret show as '*',
// also when the writes split them. Lines from several threads never mix: each goes out whole.
//
// NRFW_TRACE=1 in the environment switches the trace on to standard error at start-up. While
// it is off, a traced call costs one test of a flag.

#include <atomic>
#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace nr::platform {

namespace trace_detail {
extern std::atomic<std::FILE*> output;
} // namespace trace_detail

// Switches the trace on, to out, or off with nullptr. Any thread may call it; the program
// keeps out open while the trace writes to it. The command's options call it (-v -v).
void EnableTrace(std::FILE* out);

// Whether the trace is on.
inline bool TraceOn() {
    return trace_detail::output.load(std::memory_order_relaxed) != nullptr;
}

// Bytes that the trace must never show, such as the device's password: from now on every
// occurrence in what is read or written shows as '*'. An empty secret changes nothing. Any
// thread may call it, also while the trace is off.
void TraceSecret(std::string_view secret);

// Writers of trace lines, for the POSIX port (posix_trace.cpp). Each keeps errno as it found it.

// The open of path: its descriptor (result), or -1 and error.
void TraceOpen(const std::filesystem::path& path, int result, int error);
// A call on fd, described with its arguments, that returned result; error is errno after it.
void TraceCall(int fd, std::string_view call, long result, int error);
// TraceCall with the answer of a call that succeeded.
void TraceAnswer(int fd, std::string_view call, long result, int error, long answer);
// A read or write on fd of count bytes that returned result, with the bytes it moved.
void TraceTransfer(int fd, std::string_view call, std::size_t count, long result, int error,
                   const void* bytes);

// Returns result, the return of a call on fd, after tracing it; errno stays as the call left it.
inline long Traced(int fd, std::string_view call, long result) {
    if (TraceOn()) [[unlikely]] {
        TraceCall(fd, call, result, errno);
    }
    return result;
}

// As Traced, with the call's description made by describe() only while the trace is on.
template <std::invocable Describe> long Traced(int fd, const Describe& describe, long result) {
    if (TraceOn()) [[unlikely]] {
        const int error = errno;
        TraceCall(fd, describe(), result, error);
    }
    return result;
}

// As Traced, for a call that answers through a pointer: a success shows the answer too.
inline long TracedAnswer(int fd, std::string_view call, long result, long answer) {
    if (TraceOn()) [[unlikely]] {
        TraceAnswer(fd, call, result, errno, answer);
    }
    return result;
}

// Returns error, the errno value a helper returned for a call on fd (0 for success), after
// tracing it.
inline int TracedError(int fd, std::string_view call, int error) {
    if (TraceOn()) [[unlikely]] {
        TraceCall(fd, call, error == 0 ? 0 : -1, error);
    }
    return error;
}

// As TracedError, with the call's description made by describe() only while the trace is on.
template <std::invocable Describe> int TracedError(int fd, const Describe& describe, int error) {
    if (TraceOn()) [[unlikely]] {
        TraceCall(fd, describe(), error == 0 ? 0 : -1, error);
    }
    return error;
}

} // namespace nr::platform
