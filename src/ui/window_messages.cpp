#include "ui/window_messages.h"

#include "firmware/image_file.h"
#include "ui/path_text.h"

#include <cerrno>

namespace nr::ui::window_messages {
namespace {

// The text with its places filled in one pass, so that a "%2" in a file's name stays as it is.
template <typename... Values>
QString Filled(const char* text, const QString& file, Values... values) {
    return QString::fromUtf8(text).arg(file, QString::number(values)...);
}

// Why the system would not read the file: missing, not permitted, or its error number, never
// the system's English words.
QString SystemText(const QString& file, int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Filled(kImageMissing, file);
    case EACCES:
    case EPERM:
        return Filled(kImageNotPermitted, file);
    default:
        return Filled(kImageUnreadable, file, error);
    }
}

} // namespace

QString ImageProblem(const firmware::FileProblem& problem) {
    using Kind = firmware::FileProblem::Kind;
    const QString file = PathText(problem.file);
    switch (problem.kind) {
    case Kind::kSystem:
        return SystemText(file, problem.error);
    case Kind::kDirectory:
        return Filled(kImageIsFolder, file);
    case Kind::kNotRegularFile:
        return Filled(kImageNotAFile, file);
    case Kind::kTooLarge:
        return Filled(kImageTooLarge, file, firmware::LineStore::kTextLimit);
    case Kind::kEmptyLine:
        return Filled(kImageEmptyLine, file, problem.line);
    case Kind::kLongLine:
        return Filled(kImageLongLine, file, problem.line, problem.length, firmware::kLongestLine);
    case Kind::kNoVersionStamp:
        break;
    }
    return Filled(kImageNoVersion, file);
}

} // namespace nr::ui::window_messages
