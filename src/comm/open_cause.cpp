#include "comm/open_cause.h"

#include <cerrno>
#include <cstring>

namespace nr::comm {
namespace {

using platform::OpenStep;

bool NotPermitted(const platform::OpenFailure& failure) {
    return failure.step == OpenStep::kOpen && (failure.error == EACCES || failure.error == EPERM);
}

bool InUse(const platform::OpenFailure& failure) {
    return failure.error == EBUSY || failure.error == EWOULDBLOCK;
}

std::string Holder(const platform::OpenFailure& failure) {
    const std::string pid = "PID " + std::to_string(failure.holderPid);
    return failure.holderName.empty() ? pid : failure.holderName + " (" + pid + ")";
}

} // namespace

bool IsMissingPort(const platform::OpenFailure& failure) {
    return failure.step == OpenStep::kOpen &&
           (failure.error == ENOENT || failure.error == ENXIO || failure.error == ENODEV);
}

std::string OpenCause(const platform::OpenFailure& failure) {
    const std::string& path = failure.path;
    if (failure.step == OpenStep::kNoDevice) {
        return "この番号のCOMポートはありません。";
    }
    if (IsMissingPort(failure)) {
        return path + " がありません。";
    }
    if (NotPermitted(failure)) {
        return path + " を開く権限がありません。dialout グループに入り、ログインし直してください。";
    }
    if (failure.step == OpenStep::kOwnTerminal) {
        return path + " はこのプログラムを動かしている端末で、機器のポートではありません。";
    }
    if (InUse(failure)) {
        return failure.holderPid != 0 ? path + " は " + Holder(failure) + " が使用中です。"
                                      : path + " は他のプログラムが使用中です。";
    }
    if (failure.step == OpenStep::kNotATerminal) {
        return path + " はシリアルポートではありません。";
    }
    return path + ": " + std::strerror(failure.error);
}

} // namespace nr::comm
