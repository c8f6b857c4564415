#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace nr::comm {

// The ordinals are what the component stores and maps onto the line.
enum TCommParityBits : std::uint8_t { cpbNone, cpbOdd, cpbEven, cpbMark, cpbSpace };
enum TCommByteSize : std::uint8_t { cbs4, cbs5, cbs6, cbs7, cbs8 };
enum TCommStopBits : std::uint8_t { csb1, csb15, csb2 };
enum TCommFlowControl : std::uint8_t { cfcDtrDsr, cfcRtsCts, cfcXonXoff };
enum TCommEvents : std::uint8_t {
    evRxchar,
    evRxflag,
    evTxempty,
    evCts,
    evDsr,
    evRlsd,
    evBreak,
    evErr,
    evRing,
    evPerr
};

// A set of enumeration members held as bits: bit n for the member of ordinal n.
template <typename Enum, typename Bits> class EnumSet {
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<Enum> members) {
        for (const Enum member : members) {
            bits_ |= Bit(member);
        }
    }
    static constexpr EnumSet FromBits(Bits bits) {
        EnumSet set;
        set.bits_ = bits;
        return set;
    }

    constexpr bool Contains(Enum member) const { return (bits_ & Bit(member)) != 0; }
    constexpr Bits ToBits() const { return bits_; }
    constexpr bool operator==(const EnumSet&) const = default;

private:
    static constexpr Bits Bit(Enum member) {
        return static_cast<Bits>(1U << static_cast<unsigned>(member));
    }

    Bits bits_ = 0;
};

using TCommFlowControls = EnumSet<TCommFlowControl, std::uint8_t>;
using TCommEventMask = EnumSet<TCommEvents, std::uint16_t>;

class TComm;
using TCommNotifyEvent = std::function<void(TComm* Sender, TCommEventMask EventMask)>;
using TCommNotifyRxTxEvent = std::function<void(TComm* Sender, std::uint16_t Size)>;

// A named line rate. Labels are 9 bytes of Shift-JIS text.
struct TBaudEntry {
    std::int32_t Rate;
    std::string_view Label;
};

// The named rates; -1 stands for the user-defined rate ("ﾕｰｻﾞｰ定義": five half-width katakana
// and two kanji).
inline constexpr std::array<TBaudEntry, 14> BaudTable{{
    {110, "   110bps"},
    {300, "   300bps"},
    {600, "   600bps"},
    {1200, "  1200bps"},
    {2400, "  2400bps"},
    {4800, "  4800bps"},
    {9600, "  9600bps"},
    {14400, " 14400bps"},
    {19200, " 19200bps"},
    {38400, " 38400bps"},
    {57600, " 57600bps"},
    {115200, "115200bps"},
    {256000, "256000bps"},
    {-1, "\xD5\xB0\xBB\xDE\xB0\x92\xE8\x8B\x60"},
}};

} // namespace nr::comm
