#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nr::comm::test {

// Stands in for the application's standard error report: what escapes an event handler is
// recorded instead of shown.
class TestApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override;
    // The messages of the exceptions caught so far; clears the record.
    static std::vector<std::string> TakeErrors();
};

// Processes events until done() holds; false if timeout passes first.
bool RunEventsUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Processes events for the whole duration.
void RunEventsFor(std::chrono::milliseconds duration);

} // namespace nr::comm::test
