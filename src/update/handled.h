#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace nr::update {

// Runs a handler of an event (a button, a timer, a port notification) and gives what escapes it
// to report, whole, for the caller to word and to act on: a handler may fail anywhere, and an
// event loop must not be unwound by it.
template <typename Handler, typename Report> void RunHandled(Handler&& handler, Report&& report) {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        std::forward<Report>(report)(std::current_exception());
    }
}

// The message of what escaped a handler: a standard exception's own; nothing for anything else,
// which each program words as unknown in its language.
inline std::optional<std::string> MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace nr::update
