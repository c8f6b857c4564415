#pragma once

#include <QWidget>

namespace nr::ui {

// A horizontal percentage bar: lime on white inside a single border, with its whole
// percentage (truncated) centred as text.
class TGauge : public QWidget {
    Q_OBJECT
public:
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
    // Redraws at once, but only when the whole percentage shown has changed.
    void Changed(int percentBefore);

    int maxValue_ = 100;
    int progress_ = 0;
};

} // namespace nr::ui
