#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace nr::comm::test {

// Processes events until done() holds; false if timeout passes first.
bool RunEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Processes events for the whole duration.
void RunEventsFor(std::chrono::milliseconds duration);

} // namespace nr::comm::test
