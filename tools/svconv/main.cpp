// nr-svconv: turns a plain firmware image (.s) into a scrambled one (.sv) and back, with the key
// that the update tool descrambles with. Every output line ends with CR LF.

#include <QList>

#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "cli/image.h"
#include "firmware/line_store.h"
#include "firmware/scramble.h"
#include "program/command_line.h"

namespace {

constexpr std::string_view kUsage =
    "usage: nr-svconv scramble IN.s OUT.sv\n"
    "       nr-svconv descramble IN.sv OUT.s\n"
    "       nr-svconv -h | --help | --version\n"
    "\n"
    "Reads IN as lines (CR LF, CR or LF end a line), scrambles or descrambles each line with\n"
    "the firmware key and writes them to OUT, each followed by CR LF. OUT is replaced only\n"
    "when the whole conversion succeeds.\n";

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Convert = std::string (*)(std::string_view);

// The lines of the file converted and joined, each ending with CR LF. A converted line that
// holds CR or LF would load back as more than one line, so it is refused rather than written.
std::string ConvertFile(const std::filesystem::path& in, Convert convert, std::string_view action) {
    nr::firmware::LineStore input;
    input.LoadFromFile(in);
    std::string output;
    for (std::size_t i = 0; i < input.Count(); ++i) {
        const std::string line = convert(input.Line(i));
        if (line.find_first_of("\r\n") != std::string::npos) {
            throw std::runtime_error("\"" + in.string() + "\" line " + std::to_string(i + 1) +
                                     ": the " + std::string(action) +
                                     " line would contain a CR or LF byte and load back as "
                                     "more than one line; nothing written");
        }
        output += line;
        output += "\r\n";
    }
    // The update tool refuses larger files; an output it cannot load is of no use.
    if (output.size() > nr::firmware::LineStore::kTextLimit) {
        throw std::runtime_error("the output would be " + std::to_string(output.size()) +
                                 " bytes, more than the limit of " +
                                 std::to_string(nr::firmware::LineStore::kTextLimit) +
                                 " bytes that the update tool loads; nothing written");
    }
    return output;
}

void Run(std::string_view command, const std::filesystem::path& in,
         const std::filesystem::path& out) {
    const std::string output = command == "scramble"
                                   ? ConvertFile(in, nr::firmware::ScrambleLine, "scrambled")
                                   : ConvertFile(in, nr::firmware::DescrambleLine, "descrambled");
    nr::svconv::WriteFileAtomically(out, output);
}

struct CommandLine {
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

// Refuses an unknown option wherever it stands, so that a mistyped option is never taken for a
// file ("-" alone is a file).
CommandLine ParseArguments(int argc, char** argv) {
    const QList<QCommandLineOption> known = {{{"h", "help"}, ""}, {"version", ""}};
    nr::program::CommandLine given = nr::program::ParseCommandLine(known, argc, argv);
    CommandLine command;
    for (const nr::program::GivenOption& option : given.options) {
        if (option.name == "h") {
            command.help = true;
        } else {
            command.version = true;
        }
    }
    command.operands = std::move(given.operands);
    return command;
}

} // namespace

int main(int argc, char** argv) {
    CommandLine command;
    try {
        command = ParseArguments(argc, argv);
    } catch (const nr::program::UsageError& error) {
        std::cerr << "nr-svconv: " << error.what() << " (see --help)\n";
        return kExitUsage;
    }
    if (command.help) {
        std::cout << kUsage;
        return 0;
    }
    if (command.version) {
        std::cout << "nr-svconv " NRFW_VERSION "\n";
        return 0;
    }
    const auto& operands = command.operands;
    if (operands.size() != 3 || (operands[0] != "scramble" && operands[0] != "descramble")) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    try {
        Run(operands[0], operands[1], operands[2]);
        return 0;
    } catch (const nr::firmware::FileError& error) {
        std::cerr << "nr-svconv: " << nr::cli::ImageProblemText(error.Problem()) << '\n';
        return kExitFailure;
    } catch (const std::exception& error) {
        std::cerr << "nr-svconv: " << error.what() << '\n';
        return kExitFailure;
    }
}
