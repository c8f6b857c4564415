// The command line of nr-fwupdate-cli, parsed: what each form of an option sets, which command
// lines are refused and with what words, and the command line each device of a bench gets.

#include "cli/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace nr::cli {
namespace {

using ::testing::HasSubstr;

// Every field, so that two Options compare as a whole.
std::string Describe(const Options& options) {
    // Each port gets an entry of its own, in the order of the list, so the same ports in another
    // order give another text and do not compare equal.
    std::ostringstream text;
    for (const std::string& port : options.ports) {
        text << "port " << port << "; ";
    }
    // An unset speed prints as 0 and an unset path as "-". A case must not use these as real
    // values, since the text would then match an option that was never set. The flags print as 0
    // or 1 and the timeouts as bare counts in their own unit. A new field of Options has to be
    // added here too, or no test in this file that compares by this text notices it.
    text << "speed " << options.speed.value_or(0) << "; image "
         << options.image.value_or("-").string() << "; password-file "
         << options.passwordFile.value_or("-").string() << "; loader "
         << options.loaderTimeout.count() << "; program " << options.programTimeout.count()
         << "; check " << options.check << "; verify " << options.verify << "; skip-if-current "
         << options.skipIfCurrent << "; json " << options.json << "; record " << options.record
         << "; help " << options.help << "; version " << options.version << "; verbosity "
         << options.verbosity << "; list-ports " << options.listPorts;
    return text.str();
}

// Takes the arguments without the program name, which it puts in front as main would get it. The
// vector comes by value because the insert changes it. A refused command line leaves as the
// UsageError that ParseOptions throws.
Options Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "nr-fwupdate-cli");
    // The pointers are gathered only after the insert, which may move the strings and so spoil a
    // c_str() taken earlier. They point into the local strings and hold until this function
    // returns.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    // The list has no closing null pointer as main's has, so the count alone marks its end:
    // {"--com", "1"} gives 3.
    return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// One command line and the change it makes to a default Options. Stating only the difference keeps
// the cases short and still checks the fields that a form must leave alone.
struct Accepted {
    std::vector<std::string> arguments;
    std::function<void(Options&)> sets; // what differs from the defaults
};

// Each case applies its change to a default Options and compares the whole text with that of the
// parsed one. A form that sets its own field and disturbs another one therefore fails too.
TEST(Options, EachFormSetsWhatItSays) {
    const Accepted cases[] = {
        {{"--com", "1"},
         [](Options& o) {
             o.ports = {"COM1"};
         }},
        {{"--com=1,2"},
         [](Options& o) {
             // One value may list several numbers with commas; each becomes a port of its own, in
             // the order written.
             o.ports = {"COM1", "COM2"};
         }},
        // Ports keep the order given, --com and --port mixed.
        {{"--com", "2", "--port=/dev/ttyUSB0", "--com", "1"},
         [](Options& o) {
             o.ports = {"COM2", "/dev/ttyUSB0", "COM1"};
         }},
        {{"-h"},
         [](Options& o) {
             o.help = true;
         }},
        {{"--help"},
         [](Options& o) {
             o.help = true;
         }},
        {{"--version"},
         [](Options& o) {
             o.version = true;
         }},
        {{"--list-ports", "--json"},
         [](Options& o) {
             o.listPorts = true;
             o.json = true;
         }},
        {{"--com", "1", "-q"},
         [](Options& o) {
             o.ports = {"COM1"};
             o.verbosity = -1;
         }},
        {{"--quiet", "--com", "1", "-q"},
         [](Options& o) {
             o.ports = {"COM1"};
             // Unlike -v, -q does not add up: given twice, in both its forms, it still gives -1.
             o.verbosity = -1;
         }},
        {{"--com", "1", "-v"},
         [](Options& o) {
             o.ports = {"COM1"};
             o.verbosity = 1;
         }},
        {{"-v", "--com", "1", "-v"},
         [](Options& o) {
             o.ports = {"COM1"};
             // Each -v adds one wherever it stands: 0 + 1 + 1 = 2.
             o.verbosity = 2;
         }},
        {{"--com", "1", "-vv", "--verbose"},
         [](Options& o) {
             o.ports = {"COM1"};
             // The level stops at 2: "-vv" counts as two and "--verbose" as a third, yet the
             // result is not 3.
             o.verbosity = 2;
         }},
        {{"--com", "1", "--speed=57600", "--loader-timeout=5", "--program-timeout", "60",
          "--image=rom.s", "--password-file", "pw", "--check", "--json", "--no-record"},
         [](Options& o) {
             // Nearly all options at once, some with their value after "=" and some with it as the
             // next argument, to show that neither form swallows its neighbour.
             o.ports = {"COM1"};
             o.speed = 57600;
             o.loaderTimeout = std::chrono::seconds(5);
             o.programTimeout = std::chrono::seconds(60);
             o.image = "rom.s";
             o.passwordFile = "pw";
             o.check = true;
             o.json = true;
             o.record = false;
         }},
        {{"--com", "1", "--verify", "--skip-if-current"},
         [](Options& o) {
             o.ports = {"COM1"};
             o.verify = true;
             o.skipIfCurrent = true;
         }},
        // The last of two settings counts.
        {{"--com", "1", "--speed", "9600", "--speed", "auto"},
         [](Options& o) {
             // "auto" is the same as giving no speed, so the earlier 9600 leaves no trace and only
             // the port differs from the defaults.
             o.ports = {"COM1"};
         }},
        // A value after "=" is taken whatever it looks like; as the next argument an option
        // is not a value (ARefusalNamesTheFaultyArgument).
        {{"--com", "1", "--image=-q"},
         [](Options& o) {
             o.ports = {"COM1"};
             o.image = "-q";
         }},
        // A file name in another encoding than UTF-8 arrives byte for byte.
        {{"--com", "1", "--image", "r\xf6m.sv"},
         [](Options& o) {
             o.ports = {"COM1"};
             // The escape ends before the "m", which is no hexadecimal digit, so the name holds
             // the single byte F6. That byte is not valid UTF-8 here.
             o.image = "r\xf6m.sv";
         }},
    };
    for (const Accepted& c : cases) {
        // All cases share the same EXPECT line, so only this trace tells which command line
        // failed.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Options expected;
        c.sets(expected);
        EXPECT_EQ(Describe(Parse(c.arguments)), Describe(expected));
    }
}

TEST(Options, ARefusalNamesTheFaultyArgument) {
    // The second string need only occur somewhere in the message, so later cases give just the
    // part that differs. The quotes count: for "--fast=1" the text '--fast' shows that the value
    // was cut off before the name was reported.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--com", "1", "--fast"}, "unknown option '--fast'"},
        {{"--com", "1", "--fast=1"}, "unknown option '--fast'"},
        {{"--com", "1", "-x"}, "unknown option '-x'"},
        {{"--com", "1", "-qx"}, "unknown option '-x'"},
        {{"--com", "1", "--check=yes"}, "unexpected value after '--check'"},
        {{"--list-ports=COM1"}, "unexpected value after '--list-ports'"},
        {{"--com"}, "missing value after '--com'"},
        {{"--com", "1", "--image"}, "missing value after '--image'"},
        // An option is never another option's value.
        {{"--com", "--image", "x"}, "missing value after '--com'"},
        {{"--com", "1", "--image", "--check"}, "missing value after '--image'"},
        {{"--com", "1", "--password-file", "-q"}, "missing value after '--password-file'"},
        {{"--port", "--speed=auto", "/dev/ttyS0"}, "missing value after '--port'"},
        // The listing takes --json and nothing it would ignore.
        {{"--list-ports", "--com", "1"},
         "'--list-ports' takes no option but '--json', not '--com'"},
        {{"--list-ports", "--verify"}, "not '--verify'"},
        {{"--list-ports", "-q"}, "not '-q'"},
        {{"--json", "--list-ports", "--port", "/dev/ttyS0"}, "not '--port'"},
        {{"--list-ports", "--image", "rom.s"}, "not '--image'"},
        {{"--com", "0"}, "option '--com' takes a number from 1 to 255, not '0'"},
        {{"--com=1,x"}, "not 'x'"},
        {{"--com", "1", "--speed=fast"}, "option '--speed' takes a number"},
        {{"--com", "1", "--loader-timeout="}, "option '--loader-timeout' takes a number"},
        {{"--port", "dev/ttyS0"}, "absolute device path, not 'dev/ttyS0'"},
        {{"--com", "1", "--com", "1"}, "port COM1 is given twice"},
        {{"--com", "1", "-q", "-v"}, "options '-q' and '-v' exclude each other"},
        {{"--com", "1", "--verify=yes"}, "unexpected value after '--verify'"},
        {{"--com", "1", "--check", "--verify"}, "'--check' sends no update"},
        {{"--com", "1", "--skip-if-current", "--check"}, "'--check' sends no update"},
        {{"--com", "1", "rom.sv"}, "unexpected argument 'rom.sv'"},
        {{"--com", "1", "--", "--check"}, "unexpected argument '--check'"},
        {{}, "no port"},
        {{"--check"}, "no port"},
    };
    for (const auto& [arguments, says] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Only a UsageError counts as a refusal. An exception of another type is not caught here
        // and fails the test.
        try {
            Parse(arguments);
            // Reached only if Parse returned. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_THAT(error.what(), HasSubstr(says));
        }
    }
}

// A device of a bench runs with the command's settings, its own port, the password from the
// file, JSON events, and -v as often as given; -q thins only the text its parent shows.
TEST(Options, EachDeviceOfABenchGetsTheCommandsSettings) {
    // The settings are spread over several commands because some exclude each other: --check is
    // refused with --verify or --skip-if-current, and -q with -v. The image name has a space in
    // it, which must survive as part of one argument.
    const std::vector<std::string> commands[] = {
        {"--com", "1,2", "--speed", "38400", "--loader-timeout", "9", "--program-timeout", "99",
         "--image", "a b.sv", "--check", "--no-record", "-v", "-v"},
        {"--com", "1,2", "-v"},
        {"--com", "1,2", "-q"},
        {"--com", "1,2", "--verify", "--skip-if-current"},
        {"--com", "1,2"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command));
        const Options options = Parse(command);
        // A round trip: the arguments made for the device are parsed again, so they must be
        // accepted as a command line and mean the same settings. They carry no program name, since
        // Parse adds it.
        Options device = Parse(OneDeviceArguments(options, "COM2", "/tmp/password"));
        // Starts from the command's own settings and changes only what a device is meant to have
        // differently. A setting that OneDeviceArguments fails to pass on then shows as a
        // difference.
        Options expected = options;
        expected.ports = {"COM2"};
        expected.passwordFile = "/tmp/password";
        expected.json = true;
        // Quiet is not handed down while the -v count is: -1 becomes 0, and 2 stays 2.
        expected.verbosity = std::max(options.verbosity, 0);
        EXPECT_EQ(Describe(device), Describe(expected));
    }
    // A port given by path must come back as that path, where the loop above covers only a port
    // named by its COM number.
    const Options byPath = Parse(
        OneDeviceArguments(Parse({"--port", "/dev/ttyUSB0"}), "/dev/ttyUSB0", "/tmp/password"));
    EXPECT_EQ(byPath.ports, std::vector<std::string>{"/dev/ttyUSB0"});
}

} // namespace
} // namespace nr::cli
