// nr-fwupdate: the window that updates an NR-6174's firmware. The command line is read before
// the application object is made: that object needs a display, and --help, --version and a
// mistyped option must not.

#include "program/command_line.h"
#include "ui/application.h"
#include "ui/form1.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct CommandLine {
    bool help = false;
    bool version = false;
    std::optional<std::string> platform;
};

// Of Qt's own options only the platform plugin's is taken (with one dash or two, as Qt takes
// it): the window's style, size and scaling are fixed, and whatever Qt does not know it ignores
// silently, so every other option is refused here.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
    const QList<QCommandLineOption> known = {
        {"help", ""}, {"version", ""}, {"platform", "", "NAME"}};
    const nr::program::CommandLine given =
        nr::program::ParseCommandLine(known, argc, argv, nr::program::SingleDash::kWord);
    if (!given.operands.empty()) {
        throw nr::program::UsageError("unexpected argument '" + given.operands.front() + "'");
    }
    CommandLine command;
    for (const auto& [name, value] : given.options) {
        if (name == "help") {
            command.help = true;
        } else if (name == "version") {
            command.version = true;
        } else {
            command.platform = value;
        }
    }
    return command;
}

// Qt is given the platform as it reads it, "-platform NAME", whichever spelling was used.
std::vector<char*> QtArguments(char* program, std::optional<std::string>& platform) {
    static char kPlatform[] = "-platform";
    std::vector<char*> arguments = {program};
    if (platform) {
        arguments.insert(arguments.end(), {kPlatform, platform->data()});
    }
    arguments.push_back(nullptr);
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    using nr::ui::Application;
    CommandLine command;
    try {
        command = ParseCommandLine(argc, argv);
    } catch (const nr::program::MissingValue& error) {
        std::cerr << Application::kProgramName << ": option '" << error.Option()
                  << "' needs a value (see --help)\n";
        return 2;
    } catch (const nr::program::UsageError& error) {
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
    std::vector<char*> qtArguments = QtArguments(argv[0], command.platform);
    int qtCount = static_cast<int>(qtArguments.size()) - 1;
    Application application(qtCount, qtArguments.data());
    nr::ui::TForm1 form1;
    form1.show();
    return application.exec();
}
