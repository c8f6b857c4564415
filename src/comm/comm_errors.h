#pragma once

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nr::comm {

// Messages are UTF-8.
inline constexpr const char* kNotStartedMessage = "通信が開始されていない。";
inline constexpr const char* kTooLongMessage = "送信データ長が長すぎる。";

// A failure of the serial port component.
class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The port could not be opened: -1 the device (missing, busy or not permitted), -2 the read
// event, -3 the write event.
class ECommOpenError : public ECommError {
public:
    explicit ECommOpenError(std::int32_t errorCode);
    std::int32_t ErrorCode;
};

// Whether an errno value of a read, a write or a wait for line events says that the line
// itself has gone: a hung-up line, an adapter unplugged (EIO, ENODEV, ENXIO).
inline bool IsLineGone(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

// A read or write failed; ErrorCode is the errno value that explains it (ETIMEDOUT when a
// write could not put out all of its bytes in time, EIO when the device has gone).
class ECommReadWriteError : public ECommError {
public:
    explicit ECommReadWriteError(std::int32_t errorCode);
    std::int32_t ErrorCode;
};

} // namespace nr::comm
