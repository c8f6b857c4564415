#pragma once

#include "firmware/line_store.h"

#include <QString>

// The window's own messages beyond its captions (window_captions.h), in UTF-8: why it refuses a
// firmware file, in the Japanese of its overlays, each ending with what the person should do.
// The command words the same problems in its own translated texts.
namespace nr::ui::window_messages {

// %1 is the file as given.
inline constexpr char kImageMissing[] =
    "ファイル「%1」がありません。ファイルを指定し直してください。";
inline constexpr char kImageNotPermitted[] =
    "ファイル「%1」を読む権限がありません。読めるファイルを指定してください。";
// %2 is the system's error number.
inline constexpr char kImageUnreadable[] =
    "ファイル「%1」が読めません（エラー番号 %2）。別のファイルを指定してください。";
inline constexpr char kImageIsFolder[] =
    "「%1」はフォルダです。ファームファイルを指定してください。";
inline constexpr char kImageNotAFile[] =
    "「%1」はファイルではありません。ファームファイルを指定してください。";
// %2 is the most bytes that a file may have.
inline constexpr char kImageTooLarge[] = "ファイル「%1」が大きすぎます（%2バイトまで）。"
                                         "正しいファームファイルを指定してください。";
// %2 is the line's number, from 1.
inline constexpr char kImageEmptyLine[] = "ファイル「%1」の%2行目が空行です。"
                                          "空行を取り除いたファイルを指定してください。";
// %3 is the line's bytes, %4 the most that a line may have.
inline constexpr char kImageLongLine[] =
    "ファイル「%1」の%2行目が長すぎます（%3バイト、%4バイトまで）。"
    "正しいファームファイルを指定してください。";
inline constexpr char kImageNoVersion[] = "ファイル「%1」にバージョン情報がありません。"
                                          "正しいファームファイルを指定してください。";

// Why the window does not take the firmware file, in one of the texts above.
QString ImageProblem(const firmware::FileProblem& problem);

} // namespace nr::ui::window_messages
