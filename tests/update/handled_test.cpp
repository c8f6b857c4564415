#include "update/handled.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace nr::update
