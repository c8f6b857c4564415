#include "platform/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nr::platform {
namespace {

std::FILE* OutputFromEnvironment() {
    const char* value = std::getenv("NRFW_TRACE");
    const bool on = value != nullptr && *value != '\0' && std::string_view(value) != "0";
    return on ? stderr : nullptr;
}

// What the trace keeps between lines, behind one lock: the secrets, and for each descriptor and
// direction the last bytes it moved, in which a secret split across calls may have begun.
struct TraceState {
    std::mutex mutex;
    std::vector<std::string> secrets;
    std::size_t longestSecret = 0;
    std::map<std::pair<int, std::string>, std::string> tails;
};

TraceState& State() {
    static TraceState state;
    return state;
}

// Which bytes of data belong to a secret, or may belong to one that the bytes to come would
// complete, after the bytes before.
std::vector<bool> SecretBytes(std::string_view before, std::string_view data,
                              const std::vector<std::string>& secrets) {
    const std::string stream = std::string(before).append(data);
    std::vector<bool> secret(stream.size(), false);
    for (const std::string& text : secrets) {
        for (std::size_t at = 0; at < stream.size(); ++at) {
            const std::size_t length = std::min(text.size(), stream.size() - at);
            if (stream.compare(at, length, text, 0, length) == 0) {
                std::fill_n(secret.begin() + static_cast<std::ptrdiff_t>(at), length, true);
            }
        }
    }
    return {secret.begin() + static_cast<std::ptrdiff_t>(before.size()), secret.end()};
}

void AppendByte(std::string& line, unsigned char byte) {
    switch (byte) {
    case '\r':
        line += "\\r";
        return;
    case '\n':
        line += "\\n";
        return;
    case '\t':
        line += "\\t";
        return;
    case '\\':
    case '"':
        line += '\\';
        line += static_cast<char>(byte);
        return;
    default:
        break;
    }
    if (byte >= 0x20 && byte < 0x7f) {
        line += static_cast<char>(byte);
        return;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    line += escaped;
}

// The bytes as the trace shows them, secrets masked; keeps the tail for the next call.
std::string ShownBytes(TraceState& state, int fd, std::string_view call, std::string_view data) {
    std::string& tail = state.tails[{fd, std::string(call)}];
    const std::vector<bool> secret = SecretBytes(tail, data, state.secrets);
    std::string shown = "\"";
    for (std::size_t i = 0; i < data.size(); ++i) {
        AppendByte(shown, secret[i] ? '*' : static_cast<unsigned char>(data[i]));
    }
    tail.append(data);
    const std::size_t keep = state.longestSecret == 0 ? 0 : state.longestSecret - 1;
    tail.erase(0, tail.size() - std::min(tail.size(), keep));
    return shown + '"';
}

// The start of a line: the program's mark and the monotonic time in milliseconds.
std::string LineStart() {
    const auto now = std::chrono::duration<double, std::milli>(
        std::chrono::steady_clock::now().time_since_epoch());
    char start[48];
    std::snprintf(start, sizeof start, "nrfw-trace %.3f ", now.count());
    return start;
}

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

// Writes one whole line; the lock keeps lines of other threads out of it.
void Emit(std::string line) {
    std::FILE* out = trace_detail::output.load(std::memory_order_relaxed);
    if (out == nullptr) {
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

} // namespace

std::atomic<std::FILE*> trace_detail::output{OutputFromEnvironment()};

void EnableTrace(std::FILE* out) {
    std::lock_guard lock(State().mutex);
    trace_detail::output.store(out);
}

void TraceSecret(std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    TraceState& state = State();
    std::lock_guard lock(state.mutex);
    if (std::find(state.secrets.begin(), state.secrets.end(), secret) == state.secrets.end()) {
        state.secrets.emplace_back(secret);
        state.longestSecret = std::max(state.longestSecret, secret.size());
    }
}

void TraceOpen(const std::filesystem::path& path, int result, int error) {
    TraceState& state = State();
    std::lock_guard lock(state.mutex);
    // A descriptor number that comes back after a close starts with nothing before it.
    std::erase_if(state.tails, [&](const auto& entry) { return entry.first.first == result; });
    std::string line = LineStart() + "open(\"";
    for (const char byte : path.native()) {
        AppendByte(line, static_cast<unsigned char>(byte));
    }
    Emit(line + "\", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC)" + Outcome(result, error));
    errno = error;
}

void TraceCall(int fd, std::string_view call, long result, int error) {
    std::lock_guard lock(State().mutex);
    Emit(LineStart() + "fd " + std::to_string(fd) + ": " + std::string(call) +
         Outcome(result, error));
    errno = error;
}

void TraceAnswer(int fd, std::string_view call, long result, int error, long answer) {
    const std::string answered =
        result == 0 ? std::string(call) + " -> " + std::to_string(answer) : std::string(call);
    TraceCall(fd, answered, result, error);
}

void TraceTransfer(int fd, std::string_view call, std::size_t count, long result, int error,
                   const void* bytes) {
    TraceState& state = State();
    std::lock_guard lock(state.mutex);
    const std::size_t moved = result > 0 ? static_cast<std::size_t>(result) : 0;
    const std::string shown = ShownBytes(state, fd, call, {static_cast<const char*>(bytes), moved});
    Emit(LineStart() + "fd " + std::to_string(fd) + ": " + std::string(call) + "(" +
         std::to_string(count) + ")" + Outcome(result, error) + " " + shown);
    errno = error;
}

} // namespace nr::platform
