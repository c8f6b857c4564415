#pragma once

#include "comm/comm_errors.h"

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

// Sorts what escaped a handler for its report: a read or write of the line that failed goes to
// onLine with its errno (comm::ECommReadWriteError), anything else, whole, to onOther. Each is
// called outside the sorting, so what it throws leaves as it is.
template <typename OnLine, typename OnOther>
void SortEscaped(std::exception_ptr error, OnLine&& onLine, OnOther&& onOther) {
    std::optional<comm::ECommReadWriteError> lineFailure;
    try {
        std::rethrow_exception(error);
    } catch (const comm::ECommReadWriteError& failed) {
        lineFailure = failed;
    } catch (...) {
    }
    if (lineFailure) {
        std::forward<OnLine>(onLine)(*lineFailure);
    } else {
        std::forward<OnOther>(onOther)(error);
    }
}

} // namespace nr::update
