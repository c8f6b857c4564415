#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

namespace nr::ui {

// A panel: a flat or lowered area on the button-face colour that covers what lies beneath it
// and draws its caption centred on one line, and below it, smaller, a detail that may wrap.
class TPanel : public QFrame {
    Q_OBJECT
public:
    enum class Bevel { kNone, kLowered };

    TPanel(QWidget* parent, Bevel bevel);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor CaptionColor() const { return captionColor_; }
    void SetCaptionColor(const QColor& color);
    QString Detail() const { return detail_; }
    void SetDetail(const QString& detail);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QString detail_;
    QColor captionColor_ = Qt::black;
};

} // namespace nr::ui
