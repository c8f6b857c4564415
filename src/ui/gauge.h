#pragma once

#include <QElapsedTimer>
#include <QWidget>

namespace nr::ui {

// A horizontal percentage bar: lime on white inside a single border, with its whole
// percentage (truncated) centred as text.
class TGauge : public QWidget {
    Q_OBJECT
public:
    // No screen shows steps that come faster than this: they wait for the next paint.
    static constexpr int kFrameMs = 16;

    explicit TGauge(QWidget* parent);

    int MaxValue() const { return maxValue_; }
    int Progress() const { return progress_; }
    void SetMaxValue(int maxValue);
    void SetProgress(int progress);
    // 0 when the range is empty.
    int PercentDone() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Redraws when the whole percentage shown has changed: at once, or at the next paint when
    // the last one is less than a frame old.
    void Changed(int percentBefore);

    int maxValue_ = 100;
    int progress_ = 0;
    QElapsedTimer sincePaint_;
};

} // namespace nr::ui
