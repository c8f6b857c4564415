#include "ui/panel.h"

#include <QPainter>

namespace nr::ui {

TPanel::TPanel(QWidget* parent, Bevel bevel) : QFrame(parent) {
    setAutoFillBackground(true);
    if (bevel == Bevel::Lowered) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(1);
    }
}

void TPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TPanel::SetCaptionColor(const QColor& color) {
    captionColor_ = color;
    update();
}

void TPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (caption_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setPen(captionColor_);
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

} // namespace nr::ui
