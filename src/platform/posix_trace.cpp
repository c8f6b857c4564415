// The POSIX writers of the serial trace: the calls on a terminal's descriptor, with errno by name
// and text.

#include "platform/trace.h"

#include "platform/trace_lines.h"

#include <cstring>
#include <string>

namespace nr::platform {
namespace {

// " = result", and errno by name and text for a failure.
std::string Outcome(long result, int error) {
    std::string outcome = " = " + std::to_string(result);
    if (result < 0) {
        const char* name = ::strerrorname_np(error);
        const char* text = ::strerrordesc_np(error);
        outcome += ' ';
        outcome += name != nullptr ? name : std::to_string(error);
        outcome += " (";
        outcome += text != nullptr ? text : "unknown error";
        outcome += ')';
    }
    return outcome;
}

std::string Subject(int fd) {
    return "fd " + std::to_string(fd);
}

} // namespace

void TraceOpen(const std::filesystem::path& path, int result, int error) {
    // A descriptor number that comes back after a close starts with nothing before it.
    trace_detail::ForgetSubject(Subject(result));
    trace_detail::EmitLine("open(" + trace_detail::Quoted(path.native()) +
                           ", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC)" + Outcome(result, error));
    errno = error;
}

void TraceCall(int fd, std::string_view call, long result, int error) {
    trace_detail::EmitLine(Subject(fd) + ": " + std::string(call) + Outcome(result, error));
    errno = error;
}

void TraceAnswer(int fd, std::string_view call, long result, int error, long answer) {
    const std::string answered =
        result == 0 ? std::string(call) + " -> " + std::to_string(answer) : std::string(call);
    TraceCall(fd, answered, result, error);
}

void TraceTransfer(int fd, std::string_view call, std::size_t count, long result, int error,
                   const void* bytes) {
    const std::size_t moved = result > 0 ? static_cast<std::size_t>(result) : 0;
    trace_detail::EmitTransfer(Subject(fd), call,
                               std::string(call) + "(" + std::to_string(count) + ")" +
                                   Outcome(result, error),
                               {static_cast<const char*>(bytes), moved});
    errno = error;
}

} // namespace nr::platform
