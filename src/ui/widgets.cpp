#include "ui/widgets.h"

#include "update/shift_jis.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <algorithm>
#include <optional>

namespace nr::ui {

namespace {

// The family that the window's text is drawn in: the Windows font where it is installed,
// otherwise the first of the substitutes that the application names for it that is installed,
// as Qt itself would choose. It is found once and each font then asks for it by name: a font
// that asks for a family that is not installed has the system's whole font list searched for
// fallbacks, some 1.3 million instructions for every size and style the window uses.
const QString& WindowFontFamily() {
    static const QString family = [] {
        const QString named = QStringLiteral("ＭＳ Ｐゴシック");
        if (QFontDatabase::hasFamily(named)) {
            return named;
        }
        const QStringList substitutes = QFont::substitutes(named);
        const auto installed =
            std::find_if(substitutes.begin(), substitutes.end(),
                         [](const QString& name) { return QFontDatabase::hasFamily(name); });
        return installed != substitutes.end() ? *installed : named;
    }();
    return family;
}

} // namespace

QFont WindowFont(int pixelHeight) {
    QFont font(WindowFontFamily());
    font.setPixelSize(pixelHeight);
    return font;
}

QLabel* MakeLabel(QWidget* parent, const QRect& geometry, const QString& text, AutoSize autoSize,
                  int fontHeight) {
    auto* label = new QLabel(text, parent);
    if (fontHeight != kFontHeight) {
        label->setFont(WindowFont(fontHeight));
    }
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Versions come from the device and from files: their text is shown as it is, never as
    // markup.
    label->setTextFormat(Qt::PlainText);
    if (autoSize == AutoSize::kOn) {
        label->resize(std::max(geometry.width(), label->sizeHint().width()), geometry.height());
    }
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QRect& geometry, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    // A focused button takes Enter for itself.
    button->setAutoDefault(true);
    return button;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QIcon OpenFolderIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QColor outline(0x80, 0x80, 0x00);
    painter.setPen(outline);
    painter.setBrush(QColor(0xFF, 0xFF, 0x00));
    painter.drawPolygon(QPolygon({{1, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 13}, {1, 13}}));
    painter.setBrush(QColor(0xFF, 0xE0, 0x40));
    painter.drawPolygon(QPolygon({{3, 7}, {15, 7}, {12, 13}, {1, 13}}));
    return QIcon(pixmap);
}

QValidator::State PasswordValidator::validate(QString& input, int&) const {
    if (input.contains(u'\r') || input.contains(u'\n')) {
        return Invalid;
    }
    const std::optional<update::ShiftJisText> text = update::ToShiftJis(input);
    return text && text->Bytes().size() <= kMaxBytes ? Acceptable : Invalid;
}

} // namespace nr::ui
