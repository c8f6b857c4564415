#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QValidator>
#include <cstddef>

namespace nr::ui {

// The pixel heights of the window's two fonts.
constexpr int kFontHeight = 12;
constexpr int kLargeFontHeight = 16;
// The red of warnings and failure messages.
inline const QColor kRed(0xFF, 0x00, 0x00);

// The window's font at a pixel height.
QFont WindowFont(int pixelHeight);

enum class AutoSize { kOn, kOff };

// A label at its place; one that sizes itself is never narrower than its text.
QLabel* MakeLabel(QWidget* parent, const QRect& geometry, const QString& text,
                  AutoSize autoSize = AutoSize::kOn, int fontHeight = kFontHeight);

// A button at its place that takes Enter while it has the focus.
QPushButton* MakeButton(QWidget* parent, const QRect& geometry, const QString& caption);

void SetTextColor(QWidget* widget, const QColor& color);

// An open yellow folder, 16 x 16; the disabled state is derived from it in grey.
QIcon OpenFolderIcon();

// At most 16 bytes of Shift-JIS text; characters without a Shift-JIS form are refused, and so
// are line breaks (a pasted text may hold them): the device ends a command at CR, so a
// password with one would split its request into other commands, an update request among them.
class PasswordValidator : public QValidator {
public:
    static constexpr std::size_t kMaxBytes = 16;
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};

} // namespace nr::ui
