#pragma once

#include "update/handled.h"

#include <QApplication>

#include <exception>

namespace nr::ui {

// The application object.
class Application : public QApplication {
    Q_OBJECT
public:
    static constexpr const char* kProgramName = "nr-fwupdate";

    Application(int& argc, char** argv);

    // Prepares what must be set before the application object exists: no scaling with the
    // screen's DPI, the window fonts' substitutes.
    static void PrepareEnvironment();

    // The standard error report of an exception: a critical message box titled with the
    // program's name shows the exception's message, as plain text (it may name a file).
    static void ReportException(std::exception_ptr error);

private:
    // Qt's own translations (file dialog, message box buttons) into Japanese.
    void LoadJapaneseTranslations();
};

// Every handler of the window (buttons, timers, port notifications) runs through this: an
// exception escaping `handler` is shown in the standard error report, the rest of the handler is
// skipped, and the program carries on. It is caught in the handler's own frame because Qt's event
// dispatch must not be unwound by an exception.
template <typename Handler> auto Reported(Handler handler) {
    return [handler] {
        update::RunHandled(handler, &Application::ReportException);
    };
}

} // namespace nr::ui
