#pragma once

// What a script needs to act on the real window as a technician does: type, click, read the
// message overlay's captions, and wait, with the window's event loop running, until something
// shows. The demo driver and the end-to-end tests share it; it needs Qt's widgets only.

#include <QString>

#include <chrono>
#include <functional>

class QAbstractButton;
class QWidget;

namespace nr::drive {

// The message overlay's captions.
inline const QString kChecking = QStringLiteral("接続確認中");
inline const QString kCannotOpen = QStringLiteral("COMポートが開けません。");
inline const QString kNotConnected = QStringLiteral("機器が繋がっていません");
inline const QString kWrongPassword = QStringLiteral("パスワードが違います");
// The transfer button's text once the device has programmed the image.
inline const QString kFinish = QStringLiteral("終了");

// Types the text one character at a time, as a user with an input method would.
void TypeText(QWidget* widget, const QString& text);

// Presses and releases the left mouse button over the middle of the button, as a user's click;
// the button's handler runs before this returns.
void Click(QAbstractButton* button);

// Runs the event loop until done() holds or the timeout has passed, and returns done() then.
// done() is looked at every `lookEvery` and, when a window is given, whenever it is about to be
// repainted: a long look interval keeps the waiting nearly free of CPU time while what is waited
// for shows on that window.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds lookEvery, QWidget* window = nullptr);

} // namespace nr::drive
