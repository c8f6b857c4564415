#include "cli/command_line.h"

#include <QCommandLineParser>
#include <QHash>
#include <QStringList>

namespace nr::cli {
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

// "Missing value after '--com'." as "missing value after '--com'".
std::string Problem(const QString& errorText) {
    QString text = errorText;
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return Bytes(text);
}

} // namespace

CommandLine ParseCommandLine(const QList<QCommandLineOption>& options, int argc,
                             const char* const* argv) {
    const QStringList arguments = Arguments(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(options);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        throw UsageError(unknown.isEmpty() ? Problem(parser.errorText())
                                           : "unknown option '" +
                                                 UnknownArgument(arguments, unknown.front()) + "'");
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

} // namespace nr::cli
