// nr-svconv: turns a plain firmware image (.s) into a scrambled one (.sv) and back, with the key
// that the update tool descrambles with. Every output line ends with CR LF.

#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "firmware/line_store.h"
#include "firmware/scramble.h"

namespace {

constexpr std::string_view kUsage =
    "usage: nr-svconv scramble IN.s OUT.sv\n"
    "       nr-svconv descramble IN.sv OUT.s\n"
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

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 4 ||
        (std::string_view(argv[1]) != "scramble" && std::string_view(argv[1]) != "descramble")) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    try {
        Run(argv[1], argv[2], argv[3]);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "nr-svconv: " << error.what() << '\n';
        return kExitFailure;
    }
}
