#pragma once

// The window's captions for the ends of a check or update, in UTF-8: the window shows them, the
// command prints them, and the record keeps them as the message of each end, all byte for byte
// the same.
namespace nr::update::captions {

// The message overlay while the check runs, and at each of its ends but the good one.
inline constexpr char kChecking[] = "接続確認中";
inline constexpr char kCannotOpen[] = "COMポートが開けません。";
inline constexpr char kNotConnected[] = "機器が繋がっていません";
inline constexpr char kWrongPassword[] = "パスワードが違います";
// The transfer screen's status once the check has connected.
inline constexpr char kPressTransfer[] = "[転送開始] を押してください";
// The text that the finished transfer uncovers.
inline constexpr char kFinished[] = "転送が終了しました";

} // namespace nr::update::captions
