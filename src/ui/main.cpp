// nr-fwupdate: the window that updates an NR-6174's firmware. The command line is read before
// the application object is made: that object needs a display, and --help, --version and a
// mistyped option must not.

#include "ui/application.h"
#include "ui/form1.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUsage = R"(usage: nr-fwupdate [-platform NAME]
       nr-fwupdate --help | --version
Updates the firmware of an NR-6174 device over a serial line, through a window.

At start-up it loads the image rom.s from the working folder, or rom.sv when
rom.s is absent or carries no version stamp; the folder button chooses another.
The port COMn is $XDG_CONFIG_HOME/nr-fwupdate/ports/COMn when that entry exists
(XDG_CONFIG_HOME is ~/.config by default), and /dev/ttyS<n-1> otherwise.
See README.md for details.

  -platform NAME   show the window through Qt's platform plugin NAME (xcb,
                   wayland, offscreen, ...) instead of the default one
  --help           show this text and exit
  --version        show the program's version and exit

Exit status: 0 when the window is closed; 2 for a bad command line.
)";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    bool help = false;
    bool version = false;
};

// Of Qt's own options only the platform plugin's is let through to Qt (which takes it with one
// dash or two): the window's style, size and scaling are fixed, and whatever Qt does not know it
// ignores silently, so every other option is refused here.
CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine command;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            command.help = true;
        } else if (argument == "--version") {
            command.version = true;
        } else if (argument == "-platform" || argument == "--platform") {
            if (++i == argc) {
                throw UsageError("option '" + argument + "' needs a value");
            }
        } else if (argument.starts_with('-')) {
            throw UsageError("unknown option '" + argument + "'");
        } else {
            throw UsageError("unexpected argument '" + argument + "'");
        }
    }
    return command;
}

} // namespace

int main(int argc, char** argv) {
    using nr::ui::Application;
    CommandLine command;
    try {
        command = ParseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << Application::kProgramName << ": " << error.what() << " (see --help)\n";
        return 2;
    }
    if (command.help) {
        std::cout << kUsage;
        return 0;
    }
    if (command.version) {
        std::cout << Application::kProgramName << " " NRFW_VERSION "\n";
        return 0;
    }
    Application::PrepareEnvironment();
    Application application(argc, argv);
    nr::ui::TForm1 form1;
    form1.show();
    return application.exec();
}
