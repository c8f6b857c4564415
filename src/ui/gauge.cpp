#include "ui/gauge.h"

#include <QPainter>

namespace nr::ui {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::SetMaxValue(int maxValue) {
    const int before = PercentDone();
    maxValue_ = maxValue;
    Changed(before);
}

void TGauge::SetProgress(int progress) {
    const int before = PercentDone();
    progress_ = progress;
    Changed(before);
}

int TGauge::PercentDone() const {
    if (maxValue_ <= 0) {
        return 0;
    }
    return static_cast<int>(static_cast<long long>(progress_) * 100 / maxValue_);
}

void TGauge::Changed(int percentBefore) {
    if (PercentDone() != percentBefore) {
        repaint();
    }
}

// The border is the black of the whole rectangle left around a white inside: filling is far
// cheaper than stroking an outline, and the bar is redrawn up to a hundred times an upload.
void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(inside, Qt::white);
    const int percent = std::clamp(PercentDone(), 0, 100);
    painter.fillRect(
        QRect(inside.topLeft(), QSize(inside.width() * percent / 100, inside.height())),
        QColor(0x00, 0xFF, 0x00));
    painter.setPen(Qt::black);
    painter.drawText(inside, Qt::AlignCenter, QStringLiteral("%1%").arg(PercentDone()));
}

} // namespace nr::ui
