#include "platform/trace.h"

#include "platform/trace_lines.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
    std::map<std::pair<std::string, std::string>, std::string> tails;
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
std::string ShownBytes(TraceState& state, std::string_view subject, std::string_view call,
                       std::string_view data) {
    std::string& tail = state.tails[{std::string(subject), std::string(call)}];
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

// Writes one whole line; the caller holds the lock that keeps lines of other threads out of it.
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

std::string trace_detail::Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char byte : text) {
        AppendByte(quoted, static_cast<unsigned char>(byte));
    }
    return quoted + '"';
}

void trace_detail::EmitLine(std::string_view text) {
    std::lock_guard lock(State().mutex);
    Emit(LineStart().append(text));
}

void trace_detail::EmitTransfer(std::string_view subject, std::string_view call,
                                std::string_view head, std::string_view bytes) {
    TraceState& state = State();
    std::lock_guard lock(state.mutex);
    const std::string shown = ShownBytes(state, subject, call, bytes);
    Emit(LineStart().append(subject).append(": ").append(head).append(" ").append(shown));
}

void trace_detail::ForgetSubject(std::string_view subject) {
    TraceState& state = State();
    std::lock_guard lock(state.mutex);
    std::erase_if(state.tails, [&](const auto& entry) { return entry.first.first == subject; });
}

} // namespace nr::platform
