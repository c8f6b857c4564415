#pragma once

#include "sim/device.h"
#include "sim/faults.h"
#include "sim/line_settings.h"
#include "sim/pacer.h"
#include "sim/pty_port.h"
#include "sim/status.h"
#include "sim/transcript.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace nr::sim {

// The device's end of the cable. It moves bytes between the pseudo-terminal and the device,
// tells bytes sent with the device's own line settings from noise, follows the tool's opening
// and closing of the port, paces both directions to the line rate when asked, holds the line
// when the fault "hold" says so, and records what crosses the line. It runs on the device's
// thread and sleeps in ppoll between events.
class Line {
public:
    Line(PtyPort& port, Device& device, Transcript& transcript, StatusBoard& status,
         LineSettings deviceSettings, bool pace, std::optional<Hold> hold,
         std::optional<std::chrono::milliseconds> hangUpAfterOpen);

    // Runs until stopFd becomes readable or the line vanishes; an unexpected failure of a
    // system call ends it too, recorded as an "error" event and in the status.
    void Run(int stopFd);

private:
    // One output of the device on its way out.
    struct Outgoing {
        Output output;
        std::string wire;     // the bytes that reach the tool: the output, or garbage
        std::size_t sent = 0; // how many of them have been written
        Clock::time_point nextAt{};
        bool started = false;
    };
    // What sending needs next: a time to look again, or room in the pseudo-terminal.
    struct SendWait {
        std::optional<Clock::time_point> at;
        bool room = false;
    };

    void Loop(int stopFd);
    void FollowOpenClose();
    void FollowEvents(const std::vector<PtyPort::Event>& events);
    void ResetPort();
    void ReadFromTool(Clock::time_point now);
    // Counts bytes read towards the fault "hold", and starts a hold when they reach its count.
    void HoldIfDue(std::size_t count, Clock::time_point now);
    void Deliver(std::string_view bytes, const LineSettings& settings, Clock::time_point now);
    SendWait SendDue(Clock::time_point now);
    void StartSending(Outgoing& item);
    void CutOutgoing();
    void NoteSettings(const LineSettings& settings);
    void Publish();

    PtyPort& port_;
    Device& device_;
    Transcript& transcript_;
    StatusBoard& status_;
    const LineSettings deviceSettings_;
    const bool pace_;
    const std::optional<Hold> hold_;
    // The fault "hang-up=open+MS": how long after the first open, and when that is due.
    const std::optional<std::chrono::milliseconds> hangUpAfterOpen_;
    std::optional<Clock::time_point> hangUpAt_;
    int openers_ = 0;
    int opens_ = 0;
    // The master has read EIO: nobody has the slave open, and the master polls POLLHUP until
    // someone opens it again.
    bool hungUp_ = false;
    // The fault "hold": bytes read in all, bytes read since the last hold, and its end.
    std::int64_t bytesRead_ = 0;
    std::size_t readSinceHold_ = 0;
    Clock::time_point holdUntil_{};
    std::optional<LineSettings> lastSettings_;
    std::deque<Outgoing> outgoing_;
    Pacer fromTool_;
    Pacer toTool_;
};

} // namespace nr::sim
