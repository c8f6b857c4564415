#pragma once

#include "program/command_line.h"
#include "update/patience.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nr::cli {

// The command line is parsed as every program's is (program/); the command's code uses these names.
using program::CommandLine;
using program::GivenOption;
using program::ParseCommandLine;
using program::UsageError;

// What the command line asks for.
struct Options {
    // The devices: "COMn" names or absolute device paths, each once.
    std::vector<std::string> ports;
    // A fixed line speed; nothing for the search (57600, 9600, 38400).
    std::optional<int> speed;
    std::optional<std::filesystem::path> image;
    std::optional<std::filesystem::path> passwordFile;
    std::chrono::seconds loaderTimeout = update::kLoaderPatience;
    std::chrono::seconds programTimeout = update::kProgramPatience;
    bool check = false;
    // After PROGRAM, read the device's version back and compare it with the image's.
    bool verify = false;
    // Send nothing to a device that already runs the image's version.
    bool skipIfCurrent = false;
    bool json = false;
    bool record = true;
    // -1 quiet (-q): only errors and the outcome; 0 by default; 1 verbose (-v): the settings
    // each device is run with; 2 (-v -v): also every serial operation traced.
    int verbosity = 0;
    bool help = false;
    bool version = false;
    bool listPorts = false;
};

// Throws UsageError (exit status 2) with a message that names the faulty argument.
Options ParseOptions(int argc, const char* const* argv);

// The arguments that run one device of options as the command itself would, with the password
// read from passwordFile and the events as JSON: what each device of a bench is run with.
std::vector<std::string> OneDeviceArguments(const Options& options, const std::string& port,
                                            const std::string& passwordFile);

// The usage text that --help shows, in the user's language.
std::string Usage();

} // namespace nr::cli
