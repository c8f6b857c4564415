/*
 * Builds the coded port exceptions, each holding a UTF-8 message and the raw number.
 */
#include "comm/comm_errors.h"

namespace nr::comm {

// Code -2 gives a message ending in "ErrorCode = -2".
ECommOpenError::ECommOpenError(std::int32_t errorCode)
    : ECommError("オープンエラー ErrorCode = " + std::to_string(errorCode)), ErrorCode(errorCode) {}

ECommReadWriteError::ECommReadWriteError(std::int32_t errorCode)
    : ECommError("入出力エラー ErrorCode = " + std::to_string(errorCode)), ErrorCode(errorCode) {}

} // namespace nr::comm
