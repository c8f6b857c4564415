/*
 * Translates a Dcb record into termios flags and back. A record should pass LineCanHonour before
 * PutDcbOnTermios, which uses its byte size as a table index unchecked. DcbFromTermios lays what
 * the line now holds over the record last set, so that details termios cannot express survive the
 * round trip. The rate travels outside termios in both directions.
 */
#include "platform/line_settings.h"

#include "platform/line_format.h"

namespace nr::platform {
namespace {

// Indexed by ByteSize - kFirstByteSize: 5 picks CS5 and 8 picks CS8.
constexpr tcflag_t kCharSizes[] = {CS5, CS6, CS7, CS8};
constexpr std::uint8_t kFirstByteSize = 5;

tcflag_t ParityFlags(std::uint8_t parity) {
    switch (parity) {
    case dcb::kOddParity:
        return PARENB | PARODD;
    case dcb::kEvenParity:
        return PARENB;
    case dcb::kMarkParity:
        // CMSPAR makes the parity bit constant, and PARODD then chooses mark over space. ParityOf
        // in line_format.cpp decodes the same combinations.
        return PARENB | CMSPAR | PARODD;
    case dcb::kSpaceParity:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

// The record counts its parity values in the order of Parity.
static_assert(dcb::kNoParity == static_cast<std::uint8_t>(Parity::kNone) &&
              dcb::kOddParity == static_cast<std::uint8_t>(Parity::kOdd) &&
              dcb::kEvenParity == static_cast<std::uint8_t>(Parity::kEven) &&
              dcb::kMarkParity == static_cast<std::uint8_t>(Parity::kMark) &&
              dcb::kSpaceParity == static_cast<std::uint8_t>(Parity::kSpace));

// CRTSCTS is one flag for both directions, so a record that asks for only one half gets both, and
// reads back as both.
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
    // The byte size range is also what keeps the kCharSizes index within its four entries.
    return state.ByteSize >= kFirstByteSize && state.ByteSize <= 8 &&
           state.Parity <= dcb::kSpaceParity && state.StopBits <= dcb::kTwoStopBits &&
           state.BaudRate != 0 && (state.Flags & kUnsupported) == 0 &&
           (dtr == 0 || dtr == dcb::kDtrControlEnable) && rts != dcb::kRtsControlToggle;
}

void PutDcbOnTermios(const Dcb& state, termios& settings) {
    // The old bits must go first, because CSIZE is a field of two bits and not a set of flags: CS7
    // put over a leftover CS6 would read as CS8.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= kCharSizes[state.ByteSize - kFirstByteSize] | ParityFlags(state.Parity);
    if (state.StopBits != dcb::kOneStopBit) {
        settings.c_cflag |= CSTOPB;
    }
    if (RtsCtsFlow(state)) {
        settings.c_cflag |= CRTSCTS;
    }
    // IXANY is cleared and not set again, so output that was stopped resumes on the XON character
    // and not on just any input.
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // The two names cross over: IXON governs what this side sends, IXOFF what it receives.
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
    const LineFormat format = DecodeLineFormat(settings.c_cflag, rate);
    Dcb state = kept;
    state.BaudRate = format.rate;
    state.ByteSize = static_cast<std::uint8_t>(format.dataBits);
    state.Parity = static_cast<std::uint8_t>(format.parity);
    // One and a half stop bits went out as CSTOPB and come back as two, so a kept value of 1.5 is
    // left standing. A kept value of one becomes two when the line now has CSTOPB.
    if (format.stopBits == 1) {
        state.StopBits = dcb::kOneStopBit;
    } else if (kept.StopBits != dcb::kOne5StopBits) {
        state.StopBits = dcb::kTwoStopBits;
    }
    // The flags that the line itself holds are dropped from the kept record before being set
    // afresh, so flow control switched off on the line since then does not linger.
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
    // The parity cast relies on the order checked by the static_assert above. At 9600 with 8 data
    // bits, no parity and one stop bit, a character is 10 bits and takes 1041666 ns, the fraction
    // being cut off.
    return CharacterTime(LineFormat{
        .rate = state.BaudRate,
        .dataBits = state.ByteSize,
        .parity = static_cast<Parity>(state.Parity),
        .stopBits = state.StopBits == dcb::kOneStopBit ? 1u : 2u,
    });
}

} // namespace nr::platform
