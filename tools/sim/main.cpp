// nr-sim: runs a simulated NR-6174 on a pseudo-terminal until it is stopped.
#include "base/number.h"
#include "program/command_line.h"
#include "sim/simulator.h"

#include <QList>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Printed word for word by --help. Nothing ties it to the option list in ParseArguments, so a new
// option has to be described here as well.
constexpr std::string_view kUsage = R"(usage: nr-sim [OPTION]...
Runs a simulated NR-6174 device on a pseudo-terminal and makes the link
HOME/nr-fwupdate/ports/COMn to it, so that XDG_CONFIG_HOME=HOME nr-fwupdate opens
the device as COMn. Prints "listening on LINK" first, then runs until SIGINT,
SIGTERM, SIGHUP or SIGQUIT, when it removes the link and exits.

  --config-home HOME     make the link under HOME (default: a new temporary
                         folder, removed at exit); nothing else in HOME is touched
  --com N                port number n of COMn, 1 to 255 (default 1)
  --rate BAUD            the device's line rate (default 9600); its character
                         format is always 8 data bits, no parity, 1 stop bit
  --password PW          the device's password (default nr6174, the demo password)
  --password-file FILE   read the password from the first line of FILE instead,
                         so that it does not show in the process list
  --firmware-version TEXT
                         the firmware version the device reports (default
                         1.00.03)
  --pace                 read and write no faster than the line rate allows
  --fault NAME[=VALUE]   switch a fault on; may be repeated:
                           silent               hears everything, answers nothing
                           err-always           answers every request with Err
                           err-once             answers the first acceptable
                                                request with Err
                           split[=MS]           sends replies one byte at a time,
                                                MS apart (default 10)
                           chatter              sends status text around replies
                           nul                  chatter with NUL bytes inside it
                           burst                sends 64 KiB of noise after the
                                                first request
                           wrong-rate-garbage   answers what it cannot read; at
                                                the tool's other rate that is garbage
                           no-loader            never answers LOADER
                           no-program           takes the image, never answers
                                                PROGRAM, keeps its version
                           keep-version         answers PROGRAM but keeps the version
                                                it had
                           slow-program[=MS]    programs for MS (default 5000)
                                                instead of 1000
                           vanish=N             the line vanishes after N image lines
                           hang-up=AT           the line vanishes as a pulled adapter's
                                                does: AT is version or update (on that
                                                request, unanswered), resend (on the
                                                second version request), end (at the
                                                image's end mark, before programming)
                                                or open+MS (MS after the port's first
                                                open)
                           late-reply[=MS]      answers each version request (its
                                                version or Err) only MS after it
                                                arrived (default 12000); reads on
                                                meanwhile
                           hold=BYTES:MS        stops reading for MS after every
                                                BYTES bytes it has read
  --transcript FILE      write the transcript to FILE: one JSON object per line
                         (the password is never written)
  --once                 exit once an image has been programmed and the tool
                         has closed the port
  -h, --help             show this text and exit
  --version              show the program's version and exit

An option's value follows it as the next argument or after "=" (--com=2).

Exit status: 0 when stopped, after --once, or after the line has vanished;
1 when the device failed; 2 for a bad command line.
)";

using nr::program::UsageError;

// once stands apart from the simulator's options because Run acts on it, in its wait condition;
// help and version are answered in main before Run is called.
struct CommandLine {
    nr::sim::Options options;
    bool once = false;
    bool help = false;
    bool version = false;
};

// Checks the form only; a range such as 1 to 255 for --com is not tested here. The option's name
// goes into the message, as in: --com: "x" is not a number.
unsigned ParseNumber(std::string_view option, std::string_view text) {
    const std::optional<unsigned> value = nr::base::WholeNumber<unsigned>(text);
    if (!value) {
        throw UsageError(std::string(option) + ": \"" + std::string(text) + "\" is not a number");
    }
    return *value;
}

std::string ReadPasswordFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string password;
    // An empty file fails here as a missing one does, because getline extracts nothing; a file
    // holding only a line end passes and gives an empty password.
    if (!file || !std::getline(file, password)) {
        throw UsageError("--password-file: cannot read " + path);
    }
    // getline drops the LF but leaves the CR of a CR LF line end, which would otherwise count as
    // the password's last character.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

CommandLine ParseArguments(int argc, char** argv) {
    // A third entry names a value and makes the option take one; the others are plain switches.
    // Descriptions stay empty because the help text is kUsage. Each name needs a branch in the
    // loop below, or the option would be accepted and do nothing.
    const QList<QCommandLineOption> known = {
        {{"h", "help"}, ""},
        {"version", ""},
        {"config-home", "", "HOME"},
        {"com", "", "N"},
        {"rate", "", "BAUD"},
        {"password", "", "PW"},
        {"password-file", "", "FILE"},
        {"firmware-version", "", "TEXT"},
        {"pace", ""},
        {"fault", "", "NAME"},
        {"transcript", "", "FILE"},
        {"once", ""},
    };
    const nr::program::CommandLine given = nr::program::ParseCommandLine(known, argc, argv);
    if (!given.operands.empty()) {
        throw UsageError("unexpected argument '" + given.operands.front() + "'");
    }
    CommandLine command;
    nr::sim::Options& options = command.options;
    // An option that is not given leaves its field at the default. --password and --password-file
    // write the same field, so whichever is handled last wins.
    for (const auto& [name, value] : given.options) {
        const std::string option = "--" + name;
        if (name == "h") {
            command.help = true;
        } else if (name == "version") {
            command.version = true;
        } else if (name == "config-home") {
            options.configHome = value;
        } else if (name == "com") {
            options.com = static_cast<int>(ParseNumber(option, value));
        } else if (name == "rate") {
            options.rate = ParseNumber(option, value);
        } else if (name == "password") {
            options.password = value;
        } else if (name == "password-file") {
            options.password = ReadPasswordFile(value);
        } else if (name == "firmware-version") {
            options.version = value;
        } else if (name == "pace") {
            options.pace = true;
        } else if (name == "fault") {
            // Every --fault is parsed into the same options.faults, so that repeated ones can
            // combine.
            try {
                nr::sim::ParseFault(value, options.faults);
            } catch (const std::invalid_argument& error) {
                throw UsageError(error.what());
            }
        } else if (name == "transcript") {
            options.transcript = value;
        } else if (name == "once") {
            command.once = true;
        }
    }
    return command;
}

// Runs the device until SIGINT, SIGTERM, SIGHUP or SIGQUIT, or with once until an image has been
// programmed and the tool has closed the port (so that the tool has read "PROGRAM" before the
// line goes). Whichever ends it, the link and a temporary config home go too: a stale link could
// later lead the tool to a terminal that is not the simulator's.
int Run(const CommandLine& command) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    // The same set is blocked below and waited for by the waiter. A signal that was blocked but
    // not waited for would stay pending and stop nothing.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&stopSignals, signal);
    }
    // Blocked in every thread, so that only the waiter below takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader of the output that has gone must not end the simulator without its clean-up.
    ::signal(SIGPIPE, SIG_IGN);

    // Built only after the mask is set, since a new thread inherits its creator's mask. A thread
    // started earlier could take a SIGTERM with its default action, which ends the process without
    // removing the link.
    nr::sim::Simulator device(command.options);
    device.Start();
    // endl flushes, so a script reading through a pipe gets this line at once and not when a
    // buffer fills.
    std::cout << "listening on " << device.PortLink().string() << std::endl;

    // Created after Start, so that an exception from there cannot meet a joinable std::thread,
    // whose destructor would terminate the program. A signal that arrives before sigwait stays
    // pending until it is called. The thread refers to locals of Run, so it must be joined before
    // Run returns.
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        device.Stop();
    });
    const bool once = command.once;
    // With once, programmed 0 keeps waiting even though the port is closed, as it is before the
    // tool comes; programmed 1 waits while the port is open and ends when it closes. Without once
    // the condition is false for every status, so something else has to end the wait.
    device.WaitUntil(
        [once](const nr::sim::Status& status) {
            return once && status.programmed > 0 && !status.portOpen;
        },
        nr::sim::kForever);
    // Copied before Stop, so that the exit status rests on how the wait ended and not on what
    // stopping may change.
    const std::string error = device.GetStatus().error;
    // The waiter calls Stop too, even when the SIGTERM below is what wakes it, so Stop has to bear
    // a second call from another thread.
    device.Stop();
    // Wakes the waiter if no signal came; a signal that did come leaves it finished already.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!error.empty()) {
        std::cerr << "nr-sim: the device failed: " << error << '\n';
        return 1;
    }
    return 0;
}

// One line, so that a script's log shows the whole complaint beside its own.
int ReportUsageError(const std::exception& error) {
    std::cerr << "nr-sim: " << error.what() << " (see --help)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // All arguments are handled before help or version is looked at, so a bad option beside
        // --help is still a usage error. With both given, help wins.
        const CommandLine command = ParseArguments(argc, argv);
        if (command.help) {
            std::cout << kUsage;
            return 0;
        }
        if (command.version) {
            std::cout << "nr-sim " NRFW_VERSION "\n";
            return 0;
        }
        return Run(command);
    } catch (const UsageError& error) {
        // Handlers are tried in order, so the two that return 2 must stand before the one for
        // std::exception, which would catch their exceptions and return 1. An invalid_argument
        // that leaves Run counts as a bad command line too.
        return ReportUsageError(error);
    } catch (const std::invalid_argument& error) {
        return ReportUsageError(error);
    } catch (const std::exception& error) {
        std::cerr << "nr-sim: " << error.what() << '\n';
        return 1;
    }
}
