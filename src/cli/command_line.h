#pragma once

#include <QCommandLineOption>
#include <QList>

#include <stdexcept>
#include <string>
#include <vector>

namespace nr::cli {

// A command line that cannot be run: the program says why and exits with its usage status.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One option as it was given: the first of its names, and its value (empty for a flag).
struct GivenOption {
    std::string name;
    std::string value;
};

struct CommandLine {
    std::vector<GivenOption> options; // in the order given, repeats included
    std::vector<std::string> operands;
};

// Parses argv (the program's name first) with QCommandLineParser against options: "--name
// value" and "--name=value", short options alone or together ("-q", "-vv"), "--" before
// operands. Arguments and values are taken byte for byte, whatever their encoding. Throws
// UsageError naming the faulty argument: an unknown option, an option without its value, a
// value given to an option that takes none.
CommandLine ParseCommandLine(const QList<QCommandLineOption>& options, int argc,
                             const char* const* argv);

} // namespace nr::cli
