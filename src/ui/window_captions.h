#pragma once

// The window's own captions, in UTF-8, each in this one place: its title, the labels and buttons
// of its screens, the file dialog and the overlays. The captions that the command and the record
// share with the window are in update/captions.h; its messages beyond captions (why it refuses an
// image) in window_messages.h.
namespace nr::ui::window_captions {

inline constexpr char kTitle[] = "ファームウェア更新Tool v1.2";

// The settings screen.
// The speed box's choice of the automatic speed search.
inline constexpr char kAutoDetect[] = "自動検出";
inline constexpr char kImageGroup[] = "ファーム情報";
inline constexpr char kInstructions[] = "　※ファームの書き換えを実行した場合\n"
                                        "  　 設定やスケジュールは初期化されます\n"
                                        "\n"
                                        "　1.DIP-SWを全てOFF(下)にします。\n"
                                        "　2.シリアルケーブル(クロス)を本体と接続します\n"
                                        "　3.接続ポートの通信設定を行います。　\n"
                                        "　4.準備ができましたら接続確認ボタンを押します。";
inline constexpr char kPassword[] = "パスワード";
inline constexpr char kLineGroup[] = "通信設定";
inline constexpr char kSpeed[] = "通信速度";
inline constexpr char kPort[] = "COM";
inline constexpr char kCheck[] = "接続確認";

// The transfer screen; its button says kTransfer until the transfer has finished, then kFinish.
inline constexpr char kVersionBefore[] = "書き換え前";
inline constexpr char kVersionAfter[] = "書き換え後";
inline constexpr char kTransferring[] = "ファームデータ転送中";
inline constexpr char kKeepPowerOn[] = "ファーム転送中に機器の電源OFFや";
inline constexpr char kNoReset[] = "リセット操作は行わないでください。";
inline constexpr char kWhenReady[] = "準備が出来ましたら転送開始ボタンを押してください。";
inline constexpr char kTransfer[] = "転送開始";
inline constexpr char kFinish[] = "終了";

// The overlays: the message's button, and the image overlay while an image loads or is missing.
inline constexpr char kOk[] = "OK";
inline constexpr char kLoadingImage[] = "ファイル読込中";
inline constexpr char kChooseImage[] = "ファイルを指定してください。";

// The file dialog.
inline constexpr char kDialogTitle[] = "ファームファイルの指定";
inline constexpr char kImageFilter[] = "ファームファイル (*.sv *.s)";

// The report of an error that carries no text of its own.
inline constexpr char kUnknownError[] = "不明なエラーが発生しました。";

} // namespace nr::ui::window_captions
