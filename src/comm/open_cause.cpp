/*
 * Turns a failed attempt to open a port into one Japanese sentence for the user. KindOf sorts the
 * failure by the step that failed and its errno value; OpenCause then picks the sentence for that
 * kind and fills in the path, the holder or the error number. Nothing here keeps state or calls
 * the system, so the result depends on the failure passed in alone.
 */
#include "comm/open_cause.h"

#include <cerrno>

namespace nr::comm {
namespace {

using platform::OpenStep;

bool NotPermitted(const platform::OpenFailure& failure) {
    return failure.step == OpenStep::kOpen && (failure.error == EACCES || failure.error == EPERM);
}

bool InUse(const platform::OpenFailure& failure) {
    return failure.error == EBUSY || failure.error == EWOULDBLOCK;
}

// With holderPid 42 this gives "PID 42", or "name (PID 42)" when the holder's name is known.
std::string Holder(const platform::OpenFailure& failure) {
    const std::string pid = "PID " + std::to_string(failure.holderPid);
    return failure.holderName.empty() ? pid : failure.holderName + " (" + pid + ")";
}

} // namespace

bool IsMissingPort(const platform::OpenFailure& failure) {
    return failure.step == OpenStep::kOpen &&
           (failure.error == ENOENT || failure.error == ENXIO || failure.error == ENODEV);
}

// The first match wins, so the order matters: EBUSY at the kOwnTerminal step is reported as the
// program's own terminal, while EBUSY at the kNotATerminal step is reported as a port in use.
OpenCauseKind KindOf(const platform::OpenFailure& failure) {
    if (failure.step == OpenStep::kNoDevice) {
        return OpenCauseKind::kNoDevice;
    }
    if (IsMissingPort(failure)) {
        return OpenCauseKind::kMissing;
    }
    if (NotPermitted(failure)) {
        return OpenCauseKind::kNotPermitted;
    }
    if (failure.step == OpenStep::kOwnTerminal) {
        return OpenCauseKind::kOwnTerminal;
    }
    if (InUse(failure)) {
        return OpenCauseKind::kInUse;
    }
    if (failure.step == OpenStep::kNotATerminal) {
        return OpenCauseKind::kNotATerminal;
    }
    return OpenCauseKind::kOther;
}

std::string OpenCause(const platform::OpenFailure& failure) {
    const std::string& path = failure.path;
    switch (KindOf(failure)) {
    case OpenCauseKind::kNoDevice:
        return "この番号のCOMポートはありません。";
    case OpenCauseKind::kMissing:
        return path + " がありません。";
    case OpenCauseKind::kNotPermitted:
        return path + " を開く権限がありません。dialout グループに入り、ログインし直してください。";
    case OpenCauseKind::kOwnTerminal:
        return path + " はこのプログラムを動かしている端末で、機器のポートではありません。";
    case OpenCauseKind::kInUse:
        return failure.holderPid != 0 ? path + " は " + Holder(failure) + " が使用中です。"
                                      : path + " は他のプログラムが使用中です。";
    case OpenCauseKind::kNotATerminal:
        return path + " はシリアルポートではありません。";
    case OpenCauseKind::kOther:
        break;
    }
    // The number, not the system's words: those are English whatever the window speaks.
    return path + " を開けません（エラー番号 " + std::to_string(failure.error) + "）。";
}

} // namespace nr::comm
