#pragma once

#include "update/event_wait.h"

#include <QTimer>

#include <chrono>

namespace nr::ui {

// A window timer: starting a stopped timer begins a full interval from that moment; starting
// one that already runs leaves its current interval running (QTimer::start would restart it).
class WindowTimer : public QObject {
    Q_OBJECT
public:
    WindowTimer(std::chrono::milliseconds interval, QObject* parent) : QObject(parent) {
        timer_.setInterval(interval);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &WindowTimer::Timeout);
    }

    void Start() { update::StartIfStopped(timer_); }
    void Stop() { timer_.stop(); }
    bool Enabled() const { return timer_.isActive(); }
    int Interval() const { return timer_.interval(); }

signals:
    void Timeout();

private:
    QTimer timer_;
};

} // namespace nr::ui
