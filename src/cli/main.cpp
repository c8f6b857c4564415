// nr-fwupdate-cli: the window's update of an NR-6174's firmware as a command, for scripts and
// benches: no display, a time limit on every wait, the outcome in the exit status, and several
// devices side by side.

#include "cli/device_update.h"
#include "cli/exit_status.h"
#include "cli/image.h"
#include "cli/options.h"
#include "cli/password.h"
#include "cli/port_listing.h"
#include "cli/report.h"
#include "cli/side_by_side.h"
#include "cli/stop_signals.h"
#include "platform/com_names.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using namespace nr::cli;

std::unique_ptr<Report> MakeReport(const Options& options, const std::string& port) {
    if (options.json) {
        return std::make_unique<JsonReport>(port, stdout);
    }
    return std::make_unique<TextReport>(port, stdout, stderr, ScreenOf(stdout),
                                        options.verbosity < 0);
}

// What -v shows before the check, on standard error so that it never mixes with JSON events; in
// one write, so that the devices of a bench, which share standard error, never mix their lines.
void ShowSettings(const Options& options, const nr::firmware::LineStore& image,
                  const LoadedImage& loaded) {
    const std::string prefix = "nr-fwupdate-cli: " + options.ports.front() + ": ";
    const auto device = nr::platform::ResolvePortName(options.ports.front());
    std::ostringstream text;
    text << prefix << "device " << (device ? device->string() : "(none)") << "\n"
         << prefix << "image " << loaded.file.path.string() << ", " << image.Count() << " lines, "
         << loaded.file.bytes << " bytes, SHA-256 " << loaded.file.sha256 << ", version "
         << ForTerminal(loaded.file.version.value_or("(none)")) << "\n"
         << prefix << "speed "
         << (options.speed ? std::to_string(*options.speed) : "auto (57600, 9600, 38400)")
         << ", LOADER within " << options.loaderTimeout.count() << " s, PROGRAM within "
         << options.programTimeout.count() << " s, record " << (options.record ? "on" : "off")
         << (options.skipIfCurrent ? ", skip if current" : "") << (options.verify ? ", verify" : "")
         << "\n";
    std::fputs(text.str().c_str(), stderr);
}

int RunOne(const Options& options, const nr::update::ShiftJisText& password,
           const nr::firmware::LineStore& image, const LoadedImage& loaded, Report& report) {
    if (options.verbosity > 0) {
        ShowSettings(options, image, loaded);
    }
    int argc = 1;
    char name[] = "nr-fwupdate-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    DeviceSettings settings;
    settings.port = options.ports.front();
    settings.speed = options.speed;
    settings.password = password;
    settings.checkOnly = options.check;
    settings.loaderTimeout = options.loaderTimeout;
    settings.programTimeout = options.programTimeout;
    settings.record = options.record;
    settings.verify = options.verify;
    settings.skipIfCurrent = options.skipIfCurrent;
    DeviceUpdate update(settings, image, loaded, report);

    // The pipe stays readable once a signal has come: one notification is enough.
    QSocketNotifier stopped(StopSignalFd(), QSocketNotifier::Read);
    QObject::connect(&stopped, &QSocketNotifier::activated, [&] {
        stopped.setEnabled(false);
        update.Interrupt();
    });

    QTimer::singleShot(0, [&] { update.Start(); });
    return application.exec();
}

// The update of the devices; an error that ends the command is thrown to main.
int Run(const Options& options, Report& report) {
    nr::firmware::LineStore image;
    const LoadedImage loaded = LoadImage(options.image, image);
    std::string password;
    nr::update::ShiftJisText devicePassword;
    try {
        password = ReadPassword(options.passwordFile);
        devicePassword = DevicePassword(password);
    } catch (const InterruptedPrompt&) {
        // No error: reported below, as is any signal that arrives before the check.
    }
    if (const int signal = StopSignal(); signal != 0) {
        report.Error(status::ForSignal(signal),
                     StoppedBy(signal) + " before the check: nothing was sent");
        return status::ForSignal(signal);
    }
    // No process started from here on inherits the password.
    ::unsetenv("NRFW_PASSWORD");
    // Each device's own process records its check and update.
    if (options.ports.size() > 1) {
        return RunSideBySide(options, password, ScreenOf(stdout).redraw);
    }
    return RunOne(options, devicePassword, image, loaded, report);
}

// Says why the command ends with status: through the report once there is one, else on
// standard error.
int Failed(Report* report, int status, const std::string& message) {
    if (report != nullptr) {
        report->Error(status, message);
    } else {
        std::cerr << "nr-fwupdate-cli: " << message << "\n";
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away (output piped into head) must not end an update halfway and leave
    // the device with part of an image: output that cannot be written is dropped instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Report> report;
    // The one place where an error becomes the command's exit status.
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::cout << kUsage;
            return status::kDone;
        }
        if (options.version) {
            std::cout << "nr-fwupdate-cli " NRFW_VERSION "\n";
            return status::kDone;
        }
        if (options.listPorts) {
            PrintPorts(nr::platform::ListPorts(nr::platform::SystemPortRoots()), options.json,
                       stdout);
            return status::kDone;
        }
        if (options.verbosity > 1) {
            nr::platform::EnableTrace(stderr);
        }
        CatchStopSignals();
        // With several devices each reports for itself; this report is for what stops them all.
        report = MakeReport(options, options.ports.size() > 1 ? "all" : options.ports.front());
        return Run(options, *report);
    } catch (const UsageError& error) {
        return Failed(nullptr, status::kBadUsage, std::string(error.what()) + " (see --help)");
    } catch (const ImageError& error) {
        return Failed(report.get(), status::kBadImage, error.what());
    } catch (const PasswordError& error) {
        return Failed(report.get(), status::kBadUsage, error.what());
    } catch (const std::exception& error) {
        return Failed(report.get(), status::kFailed, error.what());
    }
}
