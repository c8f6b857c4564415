#pragma once

#include "firmware/sha256.h"
#include "sim/faults.h"
#include "sim/transcript.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nr::sim {

using Clock = std::chrono::steady_clock;

// Something the device sends.
struct Output {
    enum class Kind { kReply, kChatter, kBurst };
    Kind kind;
    std::string bytes;
    // Above zero: the bytes go out one at a time, this far apart (the fault "split").
    std::chrono::milliseconds byteGap{0};
};

struct DeviceSettings {
    unsigned rate = 9600;
    std::string password;
    std::string version;
    std::string prefix;
    std::chrono::milliseconds loaderDelay{100};
    std::chrono::milliseconds programTime{1000};
    Faults faults;
};

// The device's side of the protocol: commands, loader and programming, with the faults that
// are switched on. It only sees bytes that it could read (the line tells other bytes apart as
// noise), runs its own timers and leaves what it sends in an outbox. One thread drives it.
//
// Commands end at CR; LFs before a command are skipped. "*" password "#VER" is answered with
// CR LF prefix ":Ver " version CR LF ">", "*" password "#UPDATE" with CR LF "LOADER" CR LF after
// the loader delay; a wrong password with CR LF "Err" CR LF ">"; anything else with nothing.
// The loader takes every line up to a lone CR, programs for the program time and answers
// CR LF "PROGRAM" CR LF; the version then becomes the one stamped in the image, if any (under the
// fault "keep-version" it stays). A line (a command or an image line) longer than 64 KiB is
// dropped up to its CR.
class Device {
public:
    Device(DeviceSettings settings, Transcript& transcript);

    // Bytes that arrived with the device's own line settings.
    void Receive(std::string_view bytes, Clock::time_point now);
    // Bytes arrived with other settings: noise, which spoils a partial command.
    void ReceiveNoise();
    // Runs what is due: the loader's start, the end of programming, replies held back.
    void Advance(Clock::time_point now);
    // When Advance next has something to do, if ever.
    std::optional<Clock::time_point> NextTimer() const;
    // What the device has sent since the last call, in order.
    std::vector<Output> TakeOutput();

    // True once the fault "vanish" or "hang-up" has struck: the line must go now.
    bool Vanishing() const { return state_ == State::kVanishing; }
    const std::string& Version() const { return version_; }
    int Programmed() const { return programmed_; }

private:
    enum class State { kCommand, kStartingLoader, kLoader, kProgramming, kHung, kVanishing };

    void TakeCommandByte(char c, Clock::time_point now);
    // Drops the rest of the line up to its CR: it is longer than the device keeps.
    void Discard(std::string_view kind);
    void HandleCommand(std::string_view line, Clock::time_point now);
    void AnswerVersionRequest(std::string reply, Clock::time_point now);
    bool RefuseOnce();
    void TakeImageByte(char c, Clock::time_point now);
    void EndImage(Clock::time_point now);
    void EnterLoader();
    void FinishProgramming();
    void SendReply(std::string text);

    DeviceSettings settings_;
    Transcript& transcript_;
    State state_ = State::kCommand;
    std::optional<Clock::time_point> timer_;
    // Replies the fault "late-reply" holds back, each with the time it is due; the delay is
    // the same for all, so the earliest is at the front.
    struct LateReply {
        Clock::time_point due;
        std::string text;
    };
    std::deque<LateReply> lateReplies_;
    std::string command_;
    // The line being received (a command or an image line) is too long: the rest of it up to
    // its CR is dropped.
    bool discarding_ = false;
    std::string version_;
    int programmed_ = 0;
    bool refusedOnce_ = false;
    // Version requests heard, for the fault "hang-up=resend".
    int versionRequests_ = 0;
    bool burstSent_ = false;
    std::size_t chatterCount_ = 0;
    // The image being received: its text up to here (each finished line with its CR), the
    // number of finished lines, and the hash and count of every byte from the first after
    // "LOADER" up to and including the end mark's CR.
    std::string imageText_;
    std::size_t imageLineLength_ = 0; // the unfinished line's, without its CR
    std::size_t imageLines_ = 0;
    firmware::Sha256 imageHash_;
    std::size_t imageBytes_ = 0;
    std::vector<Output> outbox_;
};

} // namespace nr::sim
