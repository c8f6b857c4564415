// The timed wait of both views' Delay: it lasts its time unless told to stop, lets every event
// run meanwhile, and sleeps while none comes.
#include "update/event_wait.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>

namespace nr::update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds CpuTime() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

TEST(WaitForEvents, LastsMoreThanItsTimeAndRunsEventsMeanwhile) {
    for (const int ms : {0, 1, 50, 200}) {
        SCOPED_TRACE(ms);
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        bool posted = false;
        QTimer::singleShot(0, [&] { posted = true; });
        const auto start = Clock::now();
        WaitForEvents(ms);
        const auto elapsed = Clock::now() - start;
        EXPECT_GT(elapsed, std::chrono::milliseconds(ms));
        EXPECT_LT(elapsed, std::chrono::milliseconds(ms) + 500ms);
        EXPECT_TRUE(posted);
        EXPECT_GE(ticks, ms / 50); // a repeating timer fires meanwhile, even on a loaded machine
    }
}

// The stop comes at many points of the wait, from the first moment to well into it.
TEST(WaitForEvents, EndsAsSoonAsAnEventMakesItsStopTrue) {
    for (const int at : {0, 1, 2, 5, 10, 25, 50, 100}) {
        SCOPED_TRACE(at);
        bool stop = false;
        const auto start = Clock::now();
        QTimer::singleShot(at, Qt::PreciseTimer, [&] { stop = true; });
        WaitForEvents(10'000, [&] { return stop; });
        const auto elapsed = Clock::now() - start;
        EXPECT_TRUE(stop);
        EXPECT_GE(elapsed, std::chrono::milliseconds(at));
        EXPECT_LT(elapsed, std::chrono::milliseconds(at) + 1s);
    }
}

TEST(WaitForEvents, DoesNotWaitWhenItsStopHoldsAlready) {
    bool posted = false;
    QTimer::singleShot(0, [&] { posted = true; });
    const auto start = Clock::now();
    WaitForEvents(10'000, [] { return true; });
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(posted); // no event ran: the wait never began
    QCoreApplication::processEvents();
}

TEST(WaitForEvents, SleepsWhileNoEventComes) {
    const auto cpu = CpuTime();
    const auto start = Clock::now();
    WaitForEvents(500);
    EXPECT_GT(Clock::now() - start, 500ms);
    EXPECT_LT(CpuTime() - cpu, 50ms);
}

} // namespace
} // namespace nr::update
