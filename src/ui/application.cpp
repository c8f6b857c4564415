#include "ui/application.h"

#include "firmware/line_store.h"
#include "ui/window_captions.h"
#include "ui/window_messages.h"

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <exception>

namespace nr::ui {

namespace {

// The password box shows every character as "*".
class WindowStyle : public QProxyStyle {
public:
    WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return '*';
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void Application::PrepareEnvironment() {
    // The window is laid out in pixels for 96 dpi and must not grow with the screen.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(kProgramName));
    setStyle(new WindowStyle);
    // No Debian package aliases the window's Windows font: name its metric-compatible
    // substitute first, then any Japanese gothic.
    const QStringList substitutes = {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                     QStringLiteral("Noto Sans CJK JP"),
                                     QStringLiteral("IPAGothic")};
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"), substitutes);
    QFont::insertSubstitutions(QStringLiteral("MS PGothic"), substitutes);
    LoadJapaneseTranslations();
}

void Application::LoadJapaneseTranslations() {
    // The window is Japanese whatever the user's locale, and so are Qt's own dialogs in it.
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(translator);
    } else {
        qWarning("nr-fwupdate: Qt's Japanese translations were not found in %s; the standard "
                 "dialogs stay in English",
                 qPrintable(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        delete translator;
    }
}

void Application::ReportException(std::exception_ptr error) {
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const firmware::FileError& caught) {
        message = window_messages::ImageProblem(caught.Problem());
    } catch (const std::exception& caught) {
        message = QString::fromUtf8(caught.what());
    } catch (...) {
        message = QString::fromUtf8(window_captions::kUnknownError);
    }
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kProgramName), message,
                    QMessageBox::Ok, activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace nr::ui
