#include "platform/line_settings.h"

namespace nr::platform {
namespace {

constexpr tcflag_t kCharSizes[] = {CS5, CS6, CS7, CS8};
constexpr std::uint8_t kFirstByteSize = 5;

tcflag_t ParityFlags(std::uint8_t parity) {
    switch (parity) {
    case dcb::kOddParity:
        return PARENB | PARODD;
    case dcb::kEvenParity:
        return PARENB;
    case dcb::kMarkParity:
        return PARENB | CMSPAR | PARODD;
    case dcb::kSpaceParity:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

std::uint8_t ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0) {
        return dcb::kNoParity;
    }
    const bool odd = (cflag & PARODD) != 0;
    if ((cflag & CMSPAR) != 0) {
        return odd ? dcb::kMarkParity : dcb::kSpaceParity;
    }
    return odd ? dcb::kOddParity : dcb::kEvenParity;
}

std::uint8_t ByteSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

bool RtsCtsFlow(const Dcb& state) {
    return (state.Flags & dcb::kRtsControlMask) == dcb::kRtsControlHandshake ||
           (state.Flags & dcb::kOutxCtsFlow) != 0;
}

// RTS control and CTS output flow as the line has them: CRTSCTS is both; without it RTS is
// held as last set, a handshake that the line has dropped reading as RTS on.
std::uint32_t RtsFlagsOf(tcflag_t cflag, std::uint32_t keptFlags) {
    if ((cflag & CRTSCTS) != 0) {
        return dcb::kRtsControlHandshake | dcb::kOutxCtsFlow;
    }
    const std::uint32_t kept = keptFlags & dcb::kRtsControlMask;
    return kept == dcb::kRtsControlHandshake ? dcb::kRtsControlEnable : kept;
}

} // namespace

bool LineCanHonour(const Dcb& state) {
    constexpr std::uint32_t kUnsupported =
        dcb::kOutxDsrFlow | dcb::kDsrSensitivity | dcb::kErrorChar | dcb::kNull;
    const std::uint32_t dtr = state.Flags & dcb::kDtrControlMask;
    const std::uint32_t rts = state.Flags & dcb::kRtsControlMask;
    return state.ByteSize >= kFirstByteSize && state.ByteSize <= 8 &&
           state.Parity <= dcb::kSpaceParity && state.StopBits <= dcb::kTwoStopBits &&
           state.BaudRate != 0 && (state.Flags & kUnsupported) == 0 &&
           (dtr == 0 || dtr == dcb::kDtrControlEnable) && rts != dcb::kRtsControlToggle;
}

void PutDcbOnTermios(const Dcb& state, termios& settings) {
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= kCharSizes[state.ByteSize - kFirstByteSize] | ParityFlags(state.Parity);
    if (state.StopBits != dcb::kOneStopBit) {
        settings.c_cflag |= CSTOPB;
    }
    if (RtsCtsFlow(state)) {
        settings.c_cflag |= CRTSCTS;
    }
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if ((state.Flags & dcb::kOutX) != 0) {
        settings.c_iflag |= IXON;
    }
    if ((state.Flags & dcb::kInX) != 0) {
        settings.c_iflag |= IXOFF;
    }
    if ((state.Flags & dcb::kParity) != 0 && state.Parity != dcb::kNoParity) {
        settings.c_iflag |= INPCK;
    }
    settings.c_cc[VSTART] = static_cast<cc_t>(state.XonChar);
    settings.c_cc[VSTOP] = static_cast<cc_t>(state.XoffChar);
}

Dcb DcbFromTermios(const termios& settings, std::uint32_t rate, const Dcb& kept) {
    constexpr std::uint32_t kLineFlags =
        dcb::kRtsControlMask | dcb::kOutxCtsFlow | dcb::kOutX | dcb::kInX;
    Dcb state = kept;
    state.BaudRate = rate;
    state.ByteSize = ByteSizeOf(settings.c_cflag);
    state.Parity = ParityOf(settings.c_cflag);
    if ((settings.c_cflag & CSTOPB) == 0) {
        state.StopBits = dcb::kOneStopBit;
    } else if (kept.StopBits != dcb::kOne5StopBits) {
        state.StopBits = dcb::kTwoStopBits;
    }
    state.Flags = (kept.Flags & ~kLineFlags) | RtsFlagsOf(settings.c_cflag, kept.Flags);
    if ((settings.c_iflag & IXON) != 0) {
        state.Flags |= dcb::kOutX;
    }
    if ((settings.c_iflag & IXOFF) != 0) {
        state.Flags |= dcb::kInX;
    }
    state.XonChar = settings.c_cc[VSTART];
    state.XoffChar = settings.c_cc[VSTOP];
    return state;
}

std::chrono::nanoseconds CharacterTime(const Dcb& state) {
    if (state.BaudRate == 0) {
        return std::chrono::nanoseconds(0);
    }
    const std::int64_t parityBits = state.Parity == dcb::kNoParity ? 0 : 1;
    const std::int64_t stopBits = state.StopBits == dcb::kOneStopBit ? 1 : 2;
    const std::int64_t bits = 1 + state.ByteSize + parityBits + stopBits;
    return std::chrono::nanoseconds(bits * 1'000'000'000 / state.BaudRate);
}

} // namespace nr::platform
