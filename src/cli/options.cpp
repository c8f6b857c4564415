/*
 * Turns the command line into Options and, for a run on several devices, turns Options back into
 * the command line of one device's process. ParseOptions walks the given options in order, lets
 * the helpers check numbers and ports, and judges combinations once the walk is over. Whatever it
 * refuses is thrown as a UsageError with the text for the user. OneDeviceArguments is its
 * counterpart: what it writes must be readable by ParseOptions, so an option added to one usually
 * belongs in the other and in the Usage text.
 */
#include "cli/options.h"

#include "base/number.h"
#include "cli/language.h"

#include <QList>

#include <algorithm>

namespace nr::cli {
namespace {

// A decimal number in [low, high] in digits alone ("-0" is none).
std::optional<long> NumberIn(std::string_view text, long low, long high) {
    const std::optional<long> value = base::WholeNumber<long>(text);
    if (!value || text.starts_with('-') || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

// The option's name and limits go into the error, so the user sees what would be accepted: 300 for
// --com is answered with the range 1 to 255 and the text '300'.
long NumberOption(std::string_view name, std::string_view text, long low, long high) {
    const std::optional<long> value = NumberIn(text, low, high);
    if (!value) {
        throw UsageError(Tr("cli", "option '%1' takes a number from %2 to %3, not '%4'")
                             .Arg(name)
                             .Arg(low)
                             .Arg(high)
                             .Arg(text));
    }
    return *value;
}

// Ports are compared as the text they are stored under, "COM3" or an absolute path, and keep the
// order in which they were given. --com and --port both add here, so a repeat is found across
// separate options as well as within one list.
void AddPort(Options& options, std::string port) {
    if (std::find(options.ports.begin(), options.ports.end(), port) != options.ports.end()) {
        throw UsageError(Tr("cli", "port %1 is given twice").Arg(port));
    }
    options.ports.push_back(std::move(port));
}

// "1,2,3" as COM1, COM2, COM3.
void AddComPorts(Options& options, std::string_view list) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        // For "1,12" the first pass has start 0 and comma 1 and takes "1". The second has start 2
        // and no comma; the count is then far too large, and substr cuts it at the end of the
        // list, giving "12". A comma at the very end leads to one more, empty part, not to the end
        // of the loop.
        const std::string_view number = list.substr(start, comma - start);
        AddPort(options, "COM" + std::to_string(NumberOption("--com", number, 1, 255)));
        if (comma == std::string_view::npos) {
            return;
        }
        start = comma + 1;
    }
}

// The listing takes --json and nothing that it would ignore; help and the version show instead.
void RefuseBesideTheListing(const CommandLine& given, const std::string& name) {
    // The whole command line is searched, not just the options read so far, so --list-ports is
    // found whether it stands before or after the option being checked.
    const bool listing =
        std::any_of(given.options.begin(), given.options.end(),
                    [](const GivenOption& option) { return option.name == "list-ports"; });
    if (listing && name != "list-ports" && name != "json" && name != "h" && name != "version") {
        // Names come without dashes, so the message puts them back by length: "q" becomes "-q" and
        // "com" becomes "--com".
        throw UsageError(Tr("cli", "option '--list-ports' takes no option but '--json', not '%1'")
                             .Arg((name.size() == 1 ? "-" : "--") + name));
    }
}

} // namespace

// The raw string begins right after its parenthesis and ends with a newline, so it can be printed
// as it is. Its option names, limits, defaults and statuses are plain text: a change to any of
// them in the code has to be repeated here by hand.
std::string Usage() {
    return Tr("cli", R"(usage: nr-fwupdate-cli (--com N[,N...] | --port PATH...) [options]
       nr-fwupdate-cli --list-ports [--json]
       nr-fwupdate-cli -h | --help | --version
Updates the firmware of NR-6174 devices over serial lines, as the window does,
without a display. Several ports are updated side by side, each on its own.
An option's value follows it as the next argument or after "=" (--com=1).

  --com N[,N...]          the device on COMn; several numbers update several
                          devices side by side
  --port PATH             the device at this absolute device path; may be given
                          several times
  --speed auto|BAUD       the line speed: auto (default) searches 57600, 9600
                          and 38400 every 2 s
  --image FILE            the firmware image (.sv is descrambled); by default
                          rom.s, or rom.sv when rom.s is absent or carries no
                          version stamp, from the working folder
  --check                 only check the connection: show the device's version
                          beside the image's and stop
  --skip-if-current       send nothing to a device that already runs the
                          image's version (the numbers compared)
  --verify                after the device has programmed the image, read its
                          version again and fail (status 9) unless it is the
                          image's
  --password-file FILE    the password is the file's first line; otherwise the
                          environment variable NRFW_PASSWORD, or a prompt on a
                          terminal (the password is never an argument)
  --loader-timeout SECS   the wait for LOADER after the request (default 30)
  --program-timeout SECS  the wait for PROGRAM after the image (default 300)
  --json                  one JSON object per event on standard output
  --no-record             add nothing to the record of checks and updates
                          ($XDG_STATE_HOME/nr-fwupdate/updates.jsonl)
  -q, --quiet             show only errors and the outcome (the versions and
                          the end), no progress
  -v, --verbose           also show on standard error the settings each device
                          is run with: its device, the image, speed and waits;
                          given twice (-v -v), also trace every serial
                          operation to standard error
  --list-ports            list the ports found and exit: the COM links, then
                          /dev/ttyS* (those with a UART), /dev/ttyUSB*,
                          /dev/ttyACM* and /dev/serial/by-id/*, each with the
                          device it leads to, the process that has it open,
                          and whether this user may open it
  -h, --help              show this text and exit
  --version               show the program's version and exit

The port COMn is $XDG_CONFIG_HOME/nr-fwupdate/ports/COMn when that entry exists
(XDG_CONFIG_HOME is ~/.config by default), and /dev/ttyS<n-1> otherwise.

Exit status: 0 done; 2 bad command line or password; 3 the port cannot be
opened; 4 wrong password; 5 no answer within 10 s; 6 the line failed; 7 no
LOADER or PROGRAM in time; 8 the image (missing, unreadable, no version stamp,
too large); 9 the version read back (--verify) is not the image's or cannot be
read; 130 interrupted. With several ports: 0 when every device is done,
else the highest status among them.
)");
}

Options ParseOptions(int argc, const char* const* argv) {
    // The descriptions are empty because the help comes from Usage. An entry with a third field
    // takes a value, the others are flags. Where an option has two names, the loop below compares
    // with the short one.
    const QList<QCommandLineOption> known = {
        {{"h", "help"}, ""},
        {"version", ""},
        {"check", ""},
        {"verify", ""},
        {"skip-if-current", ""},
        {"json", ""},
        {"no-record", ""},
        {"list-ports", ""},
        {{"q", "quiet"}, ""},
        {{"v", "verbose"}, ""},
        {"com", "", "N"},
        {"port", "", "PATH"},
        {"speed", "", "BAUD"},
        {"image", "", "FILE"},
        {"password-file", "", "FILE"},
        {"loader-timeout", "", "SECS"},
        {"program-timeout", "", "SECS"},
    };
    const CommandLine given = ParseCommandLine(known, argc, argv);
    if (!given.operands.empty()) {
        throw UsageError(Tr("cli", "unexpected argument '%1'").Arg(given.operands.front()));
    }
    Options options;
    bool quiet = false;
    // Options take effect in the order given: a repeated --image, --speed or time limit replaces
    // the earlier value, while ports add up.
    for (const auto& [name, value] : given.options) {
        RefuseBesideTheListing(given, name);
        if (name == "h") {
            options.help = true;
        } else if (name == "version") {
            options.version = true;
        } else if (name == "check") {
            options.check = true;
        } else if (name == "verify") {
            options.verify = true;
        } else if (name == "skip-if-current") {
            options.skipIfCurrent = true;
        } else if (name == "json") {
            options.json = true;
        } else if (name == "no-record") {
            options.record = false;
        } else if (name == "list-ports") {
            options.listPorts = true;
        } else if (name == "q") {
            quiet = true;
        } else if (name == "v") {
            // Stops at 2, the highest level there is: a third -v changes nothing.
            options.verbosity = std::min(options.verbosity + 1, 2);
        } else if (name == "com") {
            AddComPorts(options, value);
        } else if (name == "port") {
            if (!value.starts_with('/')) {
                throw UsageError(
                    Tr("cli", "option '--port' takes an absolute device path, not '%1'")
                        .Arg(value));
            }
            AddPort(options, value);
        } else if (name == "speed") {
            // "auto" is kept as no speed at all, so it also undoes a number given earlier. The
            // upper limit fits an int, which makes the cast from long lossless.
            options.speed = value == "auto" ? std::nullopt
                                            : std::optional<int>(static_cast<int>(
                                                  NumberOption("--speed", value, 1, 4'000'000)));
        } else if (name == "image") {
            options.image = std::filesystem::path(value);
        } else if (name == "password-file") {
            options.passwordFile = std::filesystem::path(value);
        } else if (name == "loader-timeout") {
            // The upper limit is one day in seconds.
            options.loaderTimeout =
                std::chrono::seconds(NumberOption("--loader-timeout", value, 1, 86400));
        } else if (name == "program-timeout") {
            options.programTimeout =
                std::chrono::seconds(NumberOption("--program-timeout", value, 1, 86400));
        }
    }
    // Quiet is settled only after the loop, so that -q and -v are refused together in either
    // order. The -1 is what makes the text report quiet.
    if (quiet) {
        if (options.verbosity > 0) {
            throw UsageError(Tr("cli", "options '-q' and '-v' exclude each other"));
        }
        options.verbosity = -1;
    }
    if (options.check && (options.verify || options.skipIfCurrent)) {
        throw UsageError(Tr("cli", "option '--check' sends no update: it excludes '--verify' and "
                                   "'--skip-if-current'"));
    }
    // Help, the version and the listing open no port and need none. The check comes last, so a
    // faulty option beside --help is still reported as an error.
    if (options.ports.empty() && !options.help && !options.version && !options.listPorts) {
        throw UsageError(Tr("cli", "no port: give --com N or --port PATH"));
    }
    return options;
}

// Builds the arguments with which one port of a larger run is updated by a process of its own. The
// password is handed over as the file passwordFile, whatever source options names for it.
std::vector<std::string> OneDeviceArguments(const Options& options, const std::string& port,
                                            const std::string& passwordFile) {
    std::vector<std::string> arguments = {"--json", "--password-file", passwordFile};
    // A stored port is either an absolute path or "COM" with its number, as AddPort received it.
    // Dropping three characters gives --com its number back: "COM12" becomes "12".
    if (port.starts_with('/')) {
        arguments.insert(arguments.end(), {"--port", port});
    } else {
        arguments.insert(arguments.end(), {"--com", port.substr(3)});
    }
    // Speed and time limits are always written out, the defaults too. A missing speed becomes
    // "auto", which ParseOptions reads back as no speed.
    arguments.insert(arguments.end(),
                     {"--speed", options.speed ? std::to_string(*options.speed) : "auto",
                      "--loader-timeout", std::to_string(options.loaderTimeout.count()),
                      "--program-timeout", std::to_string(options.programTimeout.count())});
    // Without --image the device's process looks for the start-up image itself.
    if (options.image) {
        arguments.insert(arguments.end(), {"--image", options.image->string()});
    }
    if (options.check) {
        arguments.emplace_back("--check");
    }
    if (options.verify) {
        arguments.emplace_back("--verify");
    }
    if (options.skipIfCurrent) {
        arguments.emplace_back("--skip-if-current");
    }
    // Only switching the record off has an option, so nothing is passed when it is on.
    if (!options.record) {
        arguments.emplace_back("--no-record");
    }
    // A device's events come back as JSON, which -q does not thin; what -v adds goes to its
    // standard error, which is the command's.
    for (int level = 0; level < options.verbosity; ++level) {
        // Level 2 gives two separate -v, which ParseOptions counts up to 2 again. Quiet is -1, so
        // the loop does not run.
        arguments.emplace_back("-v");
    }
    return arguments;
}

} // namespace nr::cli
