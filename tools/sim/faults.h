#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nr::sim {

// The fault "hold": after every `every` bytes it has read, the device reads nothing for `pause`.
struct Hold {
    std::size_t every = 0;
    std::chrono::milliseconds pause{0};

    bool operator==(const Hold&) const = default;
};

// Where the fault "hang-up" takes the line away: on a version request or an update request
// instead of answering it, on the second version request (the resend after an "Err" of
// err-once), or at the image's end mark instead of programming.
enum class HangUpPoint { kVersionRequest, kUpdateRequest, kResend, kEndMark };

// Misbehaviours the simulated device can be told to show, each off by default.
struct Faults {
    bool silent = false;    // "silent": hears everything, answers nothing
    bool errAlways = false; // "err-always": every request is answered "Err"
    bool errOnce = false;   // "err-once": the first acceptable request gets "Err"
    std::optional<std::chrono::milliseconds> split; // "split[=ms]": replies go out
                                                    // one byte at a time, ms apart
    bool chatter = false;          // "chatter": status text before and after every reply
    bool nul = false;              // "nul": chatter, with NUL bytes inside it
    bool burst = false;            // "burst": 64 KiB of noise after the first request
    bool wrongRateGarbage = false; // "wrong-rate-garbage": answers noise it cannot read with
                                   // bytes that are garbage to the tool
    bool noLoader = false;         // "no-loader": accepts #UPDATE but never starts its loader
    bool noProgram = false;        // "no-program": takes the image, then hangs while
                                   // programming: no "PROGRAM", no new version
    bool keepVersion = false;      // "keep-version": programs and answers "PROGRAM", but keeps
                                   // the version it had
    std::optional<std::chrono::milliseconds> slowProgram; // "slow-program[=ms]": programming
                                                          // takes ms instead of the usual time
    std::optional<int> vanish;         // "vanish=N": the line vanishes after N image lines
    std::optional<HangUpPoint> hangUp; // "hang-up=version|update|resend|end": the line
                                       // vanishes there, as a pulled adapter takes it
    std::optional<std::chrono::milliseconds> hangUpAfterOpen; // "hang-up=open+MS": the line
                                                              // vanishes MS after the tool
                                                              // first opened the port
    std::optional<std::chrono::milliseconds> lateReply;       // "late-reply[=ms]": each version
                                                              // request is answered ms after it
                                                              // arrived; the device reads on
    std::optional<Hold> hold; // "hold=BYTES:MS": stops reading for MS after every BYTES bytes

    bool operator==(const Faults&) const = default;
};

inline constexpr std::chrono::milliseconds kDefaultSplitGap{10};
inline constexpr std::chrono::milliseconds kDefaultSlowProgram{5000};
// Longer than the tool's 10 s wait for a reply, so that the reply comes after it gave up.
inline constexpr std::chrono::milliseconds kDefaultLateReply{12000};

// Switches on the fault named by spec, "name" or "name=value" (names above). Throws
// std::invalid_argument with a message for an unknown name, a missing, unexpected or bad value.
void ParseFault(std::string_view spec, Faults& faults);

// The faults that are on, as specs separated by spaces ("split=20 chatter"); empty when none.
std::string DescribeFaults(const Faults& faults);

} // namespace nr::sim
