#pragma once

#include <QCommandLineOption>
#include <QList>

#include <stdexcept>
#include <string>
#include <vector>

namespace nr::program {

// A command line that cannot be run: the program says why and exits with its usage status.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option given without the value it takes, as the argument that named it ("--com", "-platform").
class MissingValue : public UsageError {
public:
    explicit MissingValue(std::string option);
    const std::string& Option() const { return option_; }

private:
    std::string option_;
};

// What one dash before a word is: letters, each a short option ("-vv", the programs' own
// style), or the word itself as an option's name ("-platform", as Qt's own options are given).
enum class SingleDash { kLetters, kWord };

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
// value" and "--name=value", short options alone or together ("-q", "-vv") or, with
// SingleDash::kWord, "-name" as "--name", and "--" before operands. Arguments and values are
// taken byte for byte, whatever their encoding. Throws UsageError naming the faulty argument: an
// unknown option, an option without its value (MissingValue), a value given to an option that
// takes none.
CommandLine ParseCommandLine(const QList<QCommandLineOption>& options, int argc,
                             const char* const* argv, SingleDash singleDash = SingleDash::kLetters);

} // namespace nr::program
