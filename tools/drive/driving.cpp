/*
 * Feeds made-up key and mouse events to a widget and waits in a nested event loop for what
 * follows. Events go out through sendEvent, so the widget has handled each one before the next is
 * built. In WaitUntil a timer and the repaint filter share one check, and either can end the loop.
 * All of it belongs on the GUI thread with a QApplication alive.
 */
#include "drive/driving.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace nr::drive {
namespace {

// Calls back whenever a window is about to be repainted.
class RepaintWatch : public QObject {
public:
    RepaintWatch(QWidget* window, std::function<void()> repainting)
        : window_(window), repainting_(std::move(repainting)) {
        if (window_ != nullptr) {
            window_->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::UpdateRequest) {
            repainting_();
        }
        // False passes the event on; true would swallow the repaint being watched for.
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> repainting_;
};

} // namespace

void TypeText(QWidget* widget, const QString& text) {
    for (const char32_t codePoint : text.toUcs4()) {
        // One code point per event keeps a character beyond U+FFFF whole, not split into
        // surrogates.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                        QString::fromUcs4(&codePoint, 1));
        QApplication::sendEvent(widget, &press);
    }
}

void Click(QAbstractButton* button) {
    const QPointF middle = QRectF(button->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, middle, button->mapToGlobal(middle), Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds lookEvery, QWidget* window) {
    // Without this look, a condition that already holds would wait for a tick or a repaint.
    if (done()) {
        return true;
    }
    QEventLoop loop;
    const auto look = [&] {
        if (done()) {
            loop.quit();
        }
    };
    const RepaintWatch watch(window, look);
    QTimer lookAnyway;
    QObject::connect(&lookAnyway, &QTimer::timeout, &loop, look);
    lookAnyway.start(lookEvery);
    // With the loop as context, an early finish drops the pending timeout.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

} // namespace nr::drive
