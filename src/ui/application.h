#pragma once

#include <QApplication>

namespace nr::ui {

// The application object. It is also the one place that reports an exception escaping any
// event handler, timer or notification: a critical message box titled with the program's name
// shows the exception's message, the rest of the failing handler is skipped, and the program
// carries on.
class Application : public QApplication {
    Q_OBJECT
public:
    static constexpr const char* kProgramName = "nr-fwupdate";

    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Prepares what must be set before the application object exists: no scaling with the
    // screen's DPI, the window fonts' substitutes.
    static void PrepareEnvironment();

private:
    void ReportException(const QString& message);
};

} // namespace nr::ui
