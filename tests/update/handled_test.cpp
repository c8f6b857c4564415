#include "update/handled.h"

#include "comm/comm_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace nr::update {
namespace {

// What a handler threw reaches the report whole, whatever it is, and the message is a standard
// exception's own; a handler that ends well reports nothing.
TEST(RunHandled, WhatEscapesReachesTheReportWhole) {
    std::exception_ptr reported;
    int reports = 0;
    const auto report = [&](std::exception_ptr error) {
        reported = error;
        ++reports;
    };

    RunHandled([] {}, report);
    EXPECT_EQ(reports, 0);

    RunHandled([] { throw std::runtime_error("the line failed"); }, report);
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(MessageOf(reported), "the line failed");
    EXPECT_THROW(std::rethrow_exception(reported), std::runtime_error);

    RunHandled([] { throw 7; }, report);
    ASSERT_EQ(reports, 2);
    EXPECT_EQ(MessageOf(reported), std::nullopt);
    try {
        std::rethrow_exception(reported);
    } catch (int thrown) {
        EXPECT_EQ(thrown, 7);
    }
}

// A report may pass what escaped on: it leaves RunHandled as it was thrown.
TEST(RunHandled, AReportMayPassItOn) {
    EXPECT_THROW(RunHandled([] { throw std::out_of_range("line 3"); },
                            [](std::exception_ptr error) { std::rethrow_exception(error); }),
                 std::out_of_range);
}

// A failed read or write of the line is told with its errno, a port that did not open and
// anything else go on whole: the sorting neither narrows nor rewords them.
TEST(SortEscaped, AFailedReadOrWriteGivesItsErrnoAndAnythingElseGoesOnWhole) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<int> lineError;
    };
    const Case cases[] = {
        {"line gone", std::make_exception_ptr(comm::ECommReadWriteError(EIO)), EIO},
        {"write not taken in time", std::make_exception_ptr(comm::ECommReadWriteError(ETIMEDOUT)),
         ETIMEDOUT},
        {"port not opened", std::make_exception_ptr(comm::ECommOpenError(-1)), std::nullopt},
        {"another comm error", std::make_exception_ptr(comm::ECommError("no")), std::nullopt},
        {"standard", std::make_exception_ptr(std::runtime_error("bad")), std::nullopt},
        {"no standard exception", std::make_exception_ptr(7), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<int> lineError;
        std::exception_ptr other;
        SortEscaped(
            c.error, [&](const comm::ECommReadWriteError& failed) { lineError = failed.ErrorCode; },
            [&](std::exception_ptr escaped) { other = escaped; });
        EXPECT_EQ(lineError, c.lineError);
        EXPECT_EQ(other, c.lineError ? nullptr : c.error);
    }
}

// What a report throws while it handles the sorted error leaves as it was thrown.
TEST(SortEscaped, WhatTheReportThrowsLeavesAsItIs) {
    const auto rethrowing = [](const std::exception_ptr& error) {
        SortEscaped(
            error, [](const comm::ECommReadWriteError&) { throw std::out_of_range("line"); },
            [](std::exception_ptr) { throw std::length_error("other"); });
    };
    EXPECT_THROW(rethrowing(std::make_exception_ptr(comm::ECommReadWriteError(EIO))),
                 std::out_of_range);
    EXPECT_THROW(rethrowing(std::make_exception_ptr(std::runtime_error("x"))), std::length_error);
}

} // namespace
} // namespace nr::update
