// nr-fwupdate-cli: the window's update of an NR-6174's firmware as a command, for scripts and
// benches: no display, a time limit on every wait, the outcome in the exit status, and several
// devices side by side.

#include "cli/device_update.h"
#include "cli/exit_status.h"
#include "cli/image.h"
#include "cli/language.h"
#include "cli/options.h"
#include "cli/password.h"
#include "cli/port_listing.h"
#include "cli/program_name.h"
#include "cli/report.h"
#include "cli/screen.h"
#include "cli/side_by_side.h"
#include "cli/stop_notifier.h"
#include "cli/stop_signals.h"
#include "cli/system.h"
#include "platform/com_names.h"
#include "platform/trace.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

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
    const std::string prefix = std::string(kProgramName) + ": " + options.ports.front() + ": ";
    const auto device = nr::platform::ResolvePortName(options.ports.front());
    const std::string none = Tr("cli", "(none)");
    const std::string lines[] = {
        Tr("cli", "device %1").Arg(device ? device->string() : none),
        Tr("cli", "image %1, %2 lines, %3 bytes, SHA-256 %4, version %5")
            .Arg(loaded.file.path.string())
            .Arg(image.Count())
            .Arg(loaded.file.bytes)
            .Arg(loaded.file.sha256)
            .Arg(ForTerminal(loaded.file.version.value_or(none))),
        Tr("cli", "speed %1, LOADER within %2 s, PROGRAM within %3 s, record %4")
            .Arg(options.speed ? std::to_string(*options.speed)
                               : Tr("cli", "auto (57600, 9600, 38400)").Text())
            .Arg(options.loaderTimeout.count())
            .Arg(options.programTimeout.count())
            .Arg(options.record ? Tr("cli", "on").Text() : Tr("cli", "off").Text()),
        Tr("cli", "skip if current %1, verify %2")
            .Arg(options.skipIfCurrent ? Tr("cli", "on").Text() : Tr("cli", "off").Text())
            .Arg(options.verify ? Tr("cli", "on").Text() : Tr("cli", "off").Text())};
    std::string text;
    for (const std::string& line : lines) {
        text += prefix + line + "\n";
    }
    std::fputs(text.c_str(), stderr);
}

int RunOne(const Options& options, const nr::update::ShiftJisText& password,
           const nr::firmware::LineStore& image, const LoadedImage& loaded, Report& report) {
    if (options.verbosity > 0) {
        ShowSettings(options, image, loaded);
    }
    int argc = 1;
    std::string name = kProgramName;
    char* argv[] = {name.data(), nullptr};
    QCoreApplication application(argc, argv);
    DeviceUpdate update(options, password, image, loaded, report);

    const std::unique_ptr<QObject> stopped = NotifyStop([&] { update.Interrupt(); });

    QTimer::singleShot(0, [&] { update.Start(); });
    application.exec();
    return update.Status();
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
                     Tr("cli", "%1 before the check: nothing was sent").Arg(StoppedBy(signal)));
        return status::ForSignal(signal);
    }
    // No process started from here on inherits the password.
    ForgetPasswordVariable();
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
        std::cerr << kProgramName << ": " << message << "\n";
    }
    return status;
}

// The command's run, whose report (none before the options are read) says why it ends; oneDevice
// tells whether that report is a device's own.
int Command(int argc, char** argv, std::unique_ptr<Report>& report, bool& oneDevice) {
    // Each run returns its status (RunOne, RunSideBySide); an error that escapes one becomes its
    // status here.
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::cout << Usage();
            return status::kDone;
        }
        if (options.version) {
            std::cout << kProgramName << " " NRFW_VERSION "\n";
            return status::kDone;
        }
        if (options.listPorts) {
            PrintPorts(nr::platform::ListSystemPorts(), options.json, stdout);
            return status::kDone;
        }
        if (options.verbosity > 1) {
            nr::platform::EnableTrace(stderr);
        }
        CatchStopSignals();
        // With several devices each reports for itself; this report is for what stops them all.
        oneDevice = options.ports.size() == 1;
        report = MakeReport(options, oneDevice ? options.ports.front() : "all");
        return Run(options, *report);
    } catch (const UsageError& error) {
        return Failed(nullptr, status::kBadUsage, Tr("cli", "%1 (see --help)").Arg(error.what()));
    } catch (const ImageError& error) {
        return Failed(report.get(), status::kBadImage, error.what());
    } catch (const PasswordError& error) {
        return Failed(report.get(), status::kBadUsage, error.what());
    } catch (const std::exception& error) {
        return Failed(report.get(), status::kFailed, error.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    // A reader that goes away (output piped into head) must not end an update halfway and leave
    // the device with part of an image: output that cannot be written is dropped instead.
    IgnoreBrokenPipe();
    SetUpConsole();
    // Before any text is made: even a usage error speaks the user's language. Without the
    // translations found, the texts stay English.
    std::filesystem::path program;
    try {
        program = ThisProgram();
    } catch (const std::system_error&) {
        // The path stays empty: no folder is tried.
    }
    LoadTranslations(SystemLanguage(), TranslationFolders(program));
    std::unique_ptr<Report> report;
    bool oneDevice = false;
    const int status = Command(argc, argv, report, oneDevice);
    // One device's run ends with its final event, as each of several does (side_by_side.h).
    if (report && oneDevice) {
        report->Finished(status);
    }
    // The one place that sets the command's exit status.
    return status;
}
