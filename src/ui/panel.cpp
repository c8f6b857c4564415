/*
 * Paints a filled panel with a centred caption and, under it, an optional smaller detail. The
 * setters only store a value and schedule a repaint, and paintEvent draws everything afresh from
 * the stored values.
 */
#include "ui/panel.h"

#include <QPainter>

namespace nr::ui {

TPanel::TPanel(QWidget* parent, Bevel bevel) : QFrame(parent) {
    setAutoFillBackground(true);
    if (bevel == Bevel::kLowered) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    }
}

void TPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TPanel::SetDetail(const QString& detail) {
    detail_ = detail;
    update();
}

void TPanel::SetCaptionColor(const QColor& color) {
    captionColor_ = color;
    update();
}

void TPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // Without a caption the detail is not drawn either.
    if (caption_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setPen(captionColor_);
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
    if (detail_.isEmpty()) {
        return;
    }
    // Between the caption's line and the panel's lowest part, where overlays keep their button.
    constexpr int kDetailPixels = 12;
    constexpr int kMargin = 8;
    QFont small = font();
    small.setPixelSize(kDetailPixels);
    painter.setFont(small);
    // fontMetrics() is still the caption's font here, not the small one. With a height of 200 and
    // a 12-pixel line, the detail starts at 112 and is 47 high.
    const QRect below(kMargin, height() / 2 + fontMetrics().height(), width() - 2 * kMargin,
                      height() / 2 - fontMetrics().height() - 2 * kMargin - 25);
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, detail_);
}

} // namespace nr::ui
