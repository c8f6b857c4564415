#include "ui/shift_jis.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace nr::ui {

namespace {
// Code page 932: Shift-JIS with the vendor extensions the device's texts may use.
constexpr const char* kCodePage932 = "windows-31j";
} // namespace

QString FromShiftJis(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    QStringDecoder decode(kCodePage932);
    return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::optional<std::string> ToShiftJis(const QString& text) {
    QStringEncoder encode(kCodePage932);
    const QByteArray bytes = encode(text);
    if (encode.hasError()) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

} // namespace nr::ui
