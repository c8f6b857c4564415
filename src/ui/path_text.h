#pragma once

#include <QDir>
#include <QString>
#include <filesystem>
#include <string>

namespace nr::ui {

// Names of files between Qt and the system, in the system's own form of a name: bytes taken as
// UTF-8 on POSIX, UTF-16 on Windows (where a narrow name would go through the ANSI code page and
// lose a Japanese folder's name), with the system's separators (Qt gives "/" on Windows too).

inline QString TextOfName(const std::string& name) {
    return QString::fromStdString(name);
}
inline QString TextOfName(const std::wstring& name) {
    return QString::fromStdWString(name);
}

template <typename Char> std::basic_string<Char> NameOfText(const QString& text);
template <> inline std::string NameOfText<char>(const QString& text) {
    return text.toStdString();
}
template <> inline std::wstring NameOfText<wchar_t>(const QString& text) {
    return text.toStdWString();
}

// The path as the window shows it.
inline QString PathText(const std::filesystem::path& path) {
    return QDir::toNativeSeparators(TextOfName(path.native()));
}

// The path of a name that Qt gives, as from the file dialog.
inline std::filesystem::path PathOfText(const QString& text) {
    return std::filesystem::path(
        NameOfText<std::filesystem::path::value_type>(QDir::toNativeSeparators(text)));
}

} // namespace nr::ui
