#include "program/command_line.h"

#include "program/language.h"

#include <QCommandLineParser>
#include <QHash>
#include <QStringList>

namespace nr::program {
namespace {

// Latin-1 maps each byte to one character and back: a file name in any encoding survives.
QStringList Arguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLatin1(argv[i]));
    }
    return arguments;
}

std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

// The argument that gave the unknown option name, as the user wrote it: "--name" (with its
// "=value" left off) or, for a letter among short options, "-n".
std::string UnknownArgument(const QStringList& arguments, const QString& name) {
    const QString longForm = QStringLiteral("--") + name;
    for (const QString& argument : arguments) {
        if (argument == longForm || argument.startsWith(longForm + QLatin1Char('='))) {
            return Bytes(longForm);
        }
    }
    return Bytes(QStringLiteral("-") + name);
}

// Throws the parser's own English text, "Missing value after '--com'.", in our words; the
// argument is the one between its quotes.
[[noreturn]] void Refuse(const QString& errorText) {
    const qsizetype open = errorText.indexOf(QLatin1Char('\''));
    const qsizetype close = errorText.lastIndexOf(QLatin1Char('\''));
    const std::string argument = Bytes(errorText.mid(open + 1, close - open - 1));
    if (open >= 0 && close > open && errorText.startsWith(QLatin1String("Missing value"))) {
        throw MissingValue(argument);
    }
    if (open >= 0 && close > open && errorText.startsWith(QLatin1String("Unexpected value"))) {
        throw UsageError(Tr("cli", "unexpected value after '%1'").Arg(argument));
    }
    throw UsageError(Tr("cli", "bad command line: %1").Arg(Bytes(errorText)));
}

// The option that argument names ("--image", "--image=x", "-q", with SingleDash::kWord
// "-platform"), or nothing when it names none of options.
const QCommandLineOption* OptionNamed(const QList<QCommandLineOption>& options,
                                      const QString& argument, SingleDash singleDash) {
    QString name;
    if (argument.startsWith(QLatin1String("--"))) {
        name = argument.mid(2).section(QLatin1Char('='), 0, 0);
    } else if (argument.startsWith(QLatin1Char('-')) &&
               (singleDash == SingleDash::kWord || argument.size() == 2)) {
        name = argument.mid(1).section(QLatin1Char('='), 0, 0);
    }
    for (const QCommandLineOption& option : options) {
        if (!name.isEmpty() && option.names().contains(name)) {
            return &option;
        }
    }
    return nullptr;
}

// The parser takes the argument after an option for its value whatever it is; one that is
// itself an option ("--com --image x") means that the option lacks its value.
void RefuseOptionsAsValues(const QList<QCommandLineOption>& options, const QStringList& arguments,
                           SingleDash singleDash) {
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) {
            return;
        }
        const QCommandLineOption* option = OptionNamed(options, arguments[i], singleDash);
        if (option == nullptr || option->valueName().isEmpty() ||
            arguments[i].contains(QLatin1Char('='))) {
            continue;
        }
        if (OptionNamed(options, arguments[i + 1], singleDash) != nullptr) {
            throw MissingValue(Bytes(arguments[i]));
        }
        ++i; // its value
    }
}

} // namespace

MissingValue::MissingValue(std::string option)
    : UsageError(Tr("cli", "missing value after '%1'").Arg(option)), option_(std::move(option)) {}

CommandLine ParseCommandLine(const QList<QCommandLineOption>& options, int argc,
                             const char* const* argv, SingleDash singleDash) {
    const QStringList arguments = Arguments(argc, argv);
    RefuseOptionsAsValues(options, arguments, singleDash);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(singleDash == SingleDash::kWord
                                           ? QCommandLineParser::ParseAsLongOptions
                                           : QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(options);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            Refuse(parser.errorText());
        }
        throw UsageError(
            Tr("cli", "unknown option '%1'").Arg(UnknownArgument(arguments, unknown.front())));
    }
    // The parser keeps each option's values apart; its names found, in order, put them back in
    // the order given, so that the last of two settings wins and lists keep their order.
    QHash<QString, qsizetype> optionOf;
    for (qsizetype i = 0; i < options.size(); ++i) {
        for (const QString& name : options[i].names()) {
            optionOf.insert(name, i);
        }
    }
    CommandLine result;
    QHash<qsizetype, qsizetype> valuesTaken;
    for (const QString& name : parser.optionNames()) {
        const qsizetype index = optionOf.value(name);
        const QCommandLineOption& option = options[index];
        GivenOption given{Bytes(option.names().front()), {}};
        if (!option.valueName().isEmpty()) {
            given.value = Bytes(parser.values(name).at(valuesTaken[index]++));
        }
        result.options.push_back(std::move(given));
    }
    for (const QString& operand : parser.positionalArguments()) {
        result.operands.push_back(Bytes(operand));
    }
    return result;
}

} // namespace nr::program
