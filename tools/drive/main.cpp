// nr-fwupdate-drive: runs the real nr-fwupdate window in this process and drives it as a
// technician would: types the password, chooses the port and the speed, presses the connect
// button, then the transfer button, waits for the device to finish, and presses the finish
// button. It saves a picture of each screen and ends with a summary of the update, read from
// the window and, when given, from the simulated device's transcript.

#include "sim/sha256.h"
#include "sim/transcript_reader.h"
#include "ui/application.h"
#include "ui/form1.h"

#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

struct Options {
    std::filesystem::path passwordFile;
    QString speed = QStringLiteral("自動検出");
    QString port = QStringLiteral("COM 1");
    std::filesystem::path screenshots;
    std::filesystem::path transcript;
    int timeoutSeconds = 600;
};

const char* const kUsage =
    "usage: nr-fwupdate-drive --password-file FILE [--speed TEXT] [--port TEXT]\n"
    "                         [--screenshots DIR] [--transcript FILE] [--timeout SECONDS]\n"
    "Runs the nr-fwupdate window in the current folder (which holds rom.s or rom.sv) and\n"
    "updates the device on the chosen port as a user would.\n"
    "  --password-file FILE  the device's password: the file's first line\n"
    "  --speed TEXT          what to put in the speed box (default: 自動検出, the search)\n"
    "  --port TEXT           what to put in the port box (default: COM 1)\n"
    "  --screenshots DIR     save a picture of each screen there\n"
    "  --transcript FILE     a simulated device's transcript, for the summary\n"
    "  --timeout SECONDS     give up after this long (default 600)\n";

std::optional<Options> ParseOptions(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (name == QStringLiteral("--help") || i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        const QString value = arguments[++i];
        if (name == QStringLiteral("--password-file")) {
            options.passwordFile = value.toStdString();
        } else if (name == QStringLiteral("--speed")) {
            options.speed = value;
        } else if (name == QStringLiteral("--port")) {
            options.port = value;
        } else if (name == QStringLiteral("--screenshots")) {
            options.screenshots = value.toStdString();
        } else if (name == QStringLiteral("--transcript")) {
            options.transcript = value.toStdString();
        } else if (name == QStringLiteral("--timeout")) {
            options.timeoutSeconds = value.toInt();
        } else {
            return std::nullopt;
        }
    }
    if (options.passwordFile.empty()) {
        return std::nullopt;
    }
    return options;
}

// Drives one update through the window and reports what it saw.
class Driver {
public:
    Driver(nr::ui::TForm1& form, Options options) : form_(form), options_(std::move(options)) {}

    bool Run() {
        form_.show();
        if (!WaitFor([&] { return !form_.Timer3->Enabled(); }) || !form_.Panel1->isVisible()) {
            return Fail("the window did not start");
        }
        Screenshot("1-start");
        if (form_.Label5->text().isEmpty()) {
            return Fail("no firmware image with a version in this folder");
        }
        TypePassword();
        form_.ComboBox2->setCurrentText(options_.speed);
        form_.ComboBox1->setCurrentText(options_.port);
        Screenshot("2-settings");

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form_.BitBtn1, Qt::LeftButton);
        Screenshot("3-checking");
        const QString checking = QStringLiteral("接続確認中");
        WaitFor([&] { return form_.Panel2->isVisible() || form_.Panel5->Caption() != checking; });
        if (!form_.Panel2->isVisible()) {
            Screenshot("3-message");
            return Fail("the check ended with: " + form_.Panel5->Caption().toStdString());
        }
        std::cout << "check_ms " << clock.elapsed() << '\n';
        Screenshot("4-connected");

        clock.restart();
        QTest::mouseClick(form_.BitBtn2, Qt::LeftButton);
        bool pictured = false;
        if (!WaitFor([&] {
                if (!pictured && form_.Gauge1->PercentDone() >= 50) {
                    pictured = true;
                    Screenshot("5-transfer");
                }
                return form_.BitBtn2->text() == QStringLiteral("終了");
            })) {
            return Fail("the device did not report the end of programming in time");
        }
        std::cout << "transfer_ms " << clock.elapsed() << '\n';
        Screenshot("6-finished");
        Report();
        QTest::mouseClick(form_.BitBtn2, Qt::LeftButton);
        return !form_.isVisible();
    }

private:
    template <class Done> bool WaitFor(Done done) {
        return QTest::qWaitFor(done, options_.timeoutSeconds * 1000);
    }

    void TypePassword() {
        std::ifstream file(options_.passwordFile);
        std::string password;
        std::getline(file, password);
        for (const char32_t codePoint : QString::fromStdString(password).toUcs4()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                            QString::fromUcs4(&codePoint, 1));
            QApplication::sendEvent(form_.MaskEdit1, &press);
        }
    }

    void Screenshot(const std::string& name) {
        if (options_.screenshots.empty()) {
            return;
        }
        const auto path = options_.screenshots / (name + ".png");
        form_.grab().save(QString::fromStdString(path.string()));
        std::cout << "screen " << path.string() << '\n';
    }

    void Report() {
        std::string sent;
        for (const std::string& line : form_.LineStore().Lines()) {
            sent += line + '\r';
        }
        sent += '\r';
        const std::string sha = nr::sim::Sha256::HexOf(sent);
        std::cout << "image_lines " << form_.LineStore().Count() << '\n'
                  << "image_bytes " << sent.size() << '\n'
                  << "image_sha256 " << sha << '\n'
                  << "version_before " << form_.Label8->text().toStdString() << '\n'
                  << "version_after " << form_.Label9->text().toStdString() << '\n';
        if (options_.transcript.empty()) {
            return;
        }
        const auto images = nr::sim::EventsNamed(options_.transcript, "image");
        if (images.empty()) {
            std::cout << "device_image none\n";
            return;
        }
        const nr::sim::Event& image = images.back();
        std::cout << "device_lines " << image.at("lines") << '\n'
                  << "device_bytes " << image.at("bytes") << '\n'
                  << "device_sha256_matches " << (image.at("sha256") == sha ? "yes" : "no") << '\n';
        for (const nr::sim::Event& change :
             nr::sim::EventsNamed(options_.transcript, "version_changed")) {
            std::cout << "device_version " << change.at("from") << " -> " << change.at("to")
                      << '\n';
        }
    }

    bool Fail(const std::string& why) {
        std::cerr << "nr-fwupdate-drive: " << why << '\n';
        return false;
    }

    nr::ui::TForm1& form_;
    Options options_;
};

} // namespace

int main(int argc, char** argv) {
    nr::ui::Application::PrepareEnvironment();
    nr::ui::Application application(argc, argv);
    const std::optional<Options> options = ParseOptions(QApplication::arguments());
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    nr::ui::TForm1 form;
    Driver driver(form, *options);
    return driver.Run() ? 0 : 1;
}
