// nr-fwupdate-drive: runs the real nr-fwupdate window in this process and drives it as a
// technician would: types the password, chooses the port and the speed, presses the connect
// button, then the transfer button, waits for the device to finish, and presses the finish
// button. It saves a picture of each screen and ends with a summary of the update, read from
// the window and, when given, from the simulated device's transcript, with the time and the
// CPU time that the check and the upload took. With --probe-startup it only starts the window
// as nr-fwupdate does and says when the image's version was first painted.

#include "base/number.h"
#include "drive/driving.h"
#include "drive/transcript_watch.h"
#include "firmware/sha256.h"
#include "program/command_line.h"
#include "sim/transcript_reader.h"
#include "ui/application.h"
#include "ui/form1.h"

#include <QCommandLineOption>
#include <QElapsedTimer>
#include <QTimer>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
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
    bool probeStartup = false;
    bool help = false;
};

const char* const kUsage =
    "usage: nr-fwupdate-drive --password-file FILE [--speed TEXT] [--port TEXT]\n"
    "                         [--screenshots DIR] [--transcript FILE] [--timeout SECONDS]\n"
    "       nr-fwupdate-drive --probe-startup\n"
    "Runs the nr-fwupdate window in the current folder (which holds rom.s or rom.sv) and\n"
    "updates the device on the chosen port as a user would.\n"
    "  --password-file FILE  the device's password: the file's first line\n"
    "  --speed TEXT          what to put in the speed box (default: 自動検出, the search)\n"
    "  --port TEXT           what to put in the port box (default: COM 1)\n"
    "  --screenshots DIR     save a picture of each screen there\n"
    "  --transcript FILE     a simulated device's transcript, for the summary\n"
    "  --timeout SECONDS     give up after this long (default 600)\n"
    "  --probe-startup       only start the window; print first_paint_ns, the monotonic\n"
    "                        clock when the image's version was first painted, and exit\n"
    "Besides the summary it prints check_ms and check_cpu_ms (from the connect button to\n"
    "the end of the check), upload_ms and upload_cpu_ms (from the device's first image\n"
    "byte to its end mark; needs --transcript) and peak_rss_kb.\n";

// Throws nr::program::UsageError for a command line that cannot be run.
Options ParseOptions(int argc, const char* const* argv) {
    const QList<QCommandLineOption> known = {
        {{"h", "help"}, ""},        {"probe-startup", ""},      {"password-file", "", "FILE"},
        {"speed", "", "TEXT"},      {"port", "", "TEXT"},       {"screenshots", "", "DIR"},
        {"transcript", "", "FILE"}, {"timeout", "", "SECONDS"},
    };
    const nr::program::CommandLine given = nr::program::ParseCommandLine(known, argc, argv);
    if (!given.operands.empty()) {
        throw nr::program::UsageError("unexpected argument '" + given.operands.front() + "'");
    }
    Options options;
    for (const auto& [name, value] : given.options) {
        if (name == "h") {
            options.help = true;
        } else if (name == "probe-startup") {
            options.probeStartup = true;
        } else if (name == "password-file") {
            options.passwordFile = value;
        } else if (name == "speed") {
            options.speed = QString::fromStdString(value);
        } else if (name == "port") {
            options.port = QString::fromStdString(value);
        } else if (name == "screenshots") {
            options.screenshots = value;
        } else if (name == "transcript") {
            options.transcript = value;
        } else if (name == "timeout") {
            const std::optional<int> seconds = nr::base::WholeNumber<int>(value);
            if (!seconds || *seconds < 0) {
                throw nr::program::UsageError("--timeout: '" + value +
                                              "' is not a number of seconds");
            }
            options.timeoutSeconds = *seconds;
        }
    }
    if (options.passwordFile.empty() && !options.probeStartup && !options.help) {
        throw nr::program::UsageError("no --password-file");
    }
    return options;
}

long PeakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Prints how long a stretch of the run took on the wall and on the CPU (every thread of the
// process), in milliseconds with three decimals.
void PrintStretch(const std::string& name, const nr::drive::Moment& from,
                  const nr::drive::Moment& to) {
    const std::chrono::duration<double, std::milli> wall = to.wall - from.wall;
    const std::chrono::duration<double, std::milli> cpu = to.cpu - from.cpu;
    std::cout << std::fixed << std::setprecision(3) << name << "_ms " << wall.count() << '\n'
              << name << "_cpu_ms " << cpu.count() << std::endl;
}

// Says when the image's version first reaches the screen: the first paint of the version
// label once it holds text. The time is the monotonic clock, which the caller compares with
// the moment it started the process.
class StartupProbe : public QObject {
public:
    explicit StartupProbe(QLabel* label) : label_(label) { label_->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Paint && !label_->text().isEmpty()) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::cout << "first_paint_ns "
                      << static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec << '\n';
            label_->removeEventFilter(this);
            // Ends once this paint is done.
            QTimer::singleShot(0, [] {
                std::cout << "peak_rss_kb " << PeakRssKb() << std::endl;
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QLabel* label_;
};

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

        const nr::drive::Moment checkStart = nr::drive::Moment::Now();
        nr::drive::Click(form_.BitBtn1);
        Screenshot("3-checking");
        WaitFor([&] {
            return form_.Panel2->isVisible() || form_.Panel5->Caption() != nr::drive::kChecking;
        });
        PrintStretch("check", checkStart, nr::drive::Moment::Now());
        if (!form_.Panel2->isVisible()) {
            Screenshot("3-message");
            return Fail("the check ended with: " + form_.Panel5->Caption().toStdString());
        }
        Screenshot("4-connected");

        std::optional<nr::drive::TranscriptWatch> watch;
        if (!options_.transcript.empty()) {
            watch.emplace(options_.transcript, std::vector<std::string>{kFirstImageByte, kEndMark});
        }
        QElapsedTimer clock;
        clock.start();
        nr::drive::Click(form_.BitBtn2);
        bool pictured = false;
        if (!WaitFor([&] {
                if (!pictured && form_.Gauge1->PercentDone() >= 50) {
                    pictured = true;
                    Screenshot("5-transfer");
                }
                return form_.BitBtn2->text() == nr::drive::kFinish;
            })) {
            return Fail("the device did not report the end of programming in time");
        }
        std::cout << "transfer_ms " << clock.elapsed() << '\n';
        if (watch) {
            PrintUpload(*watch);
        }
        Screenshot("6-finished");
        Report();
        nr::drive::Click(form_.BitBtn2);
        return !form_.isVisible();
    }

private:
    static constexpr std::chrono::milliseconds kLookInterval{250};
    // The device's transcript events that begin and end the upload.
    static constexpr const char* kFirstImageByte = "image_started";
    static constexpr const char* kEndMark = "image";

    void PrintUpload(const nr::drive::TranscriptWatch& watch) {
        const std::optional<nr::drive::Moment> from = watch.SeenAt(kFirstImageByte);
        const std::optional<nr::drive::Moment> to = watch.SeenAt(kEndMark);
        if (from && to) {
            PrintStretch("upload", *from, *to);
        }
    }

    // Runs the window's event loop until done() holds or the time is up. Everything the driver
    // waits for shows on the window, so done() is looked at whenever the window is about to be
    // repainted, and otherwise only now and then: the driver adds next to nothing to the CPU
    // time that the window uses while it waits.
    bool WaitFor(const std::function<bool()>& done) {
        return nr::drive::WaitUntil(done, std::chrono::seconds(options_.timeoutSeconds),
                                    kLookInterval, &form_);
    }

    void TypePassword() {
        std::ifstream file(options_.passwordFile);
        std::string password;
        std::getline(file, password);
        nr::drive::TypeText(form_.MaskEdit1, QString::fromStdString(password));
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
        const nr::firmware::LineStore& store = form_.LineStore();
        for (std::size_t i = 0; i < store.Count(); ++i) {
            sent += store.Line(i);
            sent += '\r';
        }
        sent += '\r';
        const std::string sha = nr::firmware::Sha256::HexOf(sent);
        std::cout << "image_lines " << form_.LineStore().Count() << '\n'
                  << "image_bytes " << sent.size() << '\n'
                  << "image_sha256 " << sha << '\n'
                  << "version_before " << form_.Label8->text().toStdString() << '\n'
                  << "version_after " << form_.Label9->text().toStdString() << '\n'
                  << "peak_rss_kb " << PeakRssKb() << '\n';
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
    std::optional<Options> options;
    try {
        // The application has taken its own options (-platform) out of argv.
        options = ParseOptions(argc, argv);
    } catch (const nr::program::UsageError& error) {
        std::cerr << "nr-fwupdate-drive: " << error.what() << '\n';
    }
    // As a script's tool: the usage, even when asked for, goes with status 2.
    if (!options || options->help) {
        std::cerr << kUsage;
        return 2;
    }
    nr::ui::TForm1 form;
    if (options->probeStartup) {
        const StartupProbe probe(form.Label5);
        form.show();
        return QApplication::exec();
    }
    Driver driver(form, *options);
    return driver.Run() ? 0 : 1;
}
