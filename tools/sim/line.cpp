#include "sim/line.h"

#include "sim/noise.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <system_error>

namespace nr::sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

TranscriptEvent OutputEvent(const Output& output, bool delivered, bool garbled) {
    TranscriptEvent event(output.kind == Output::Kind::kReply ? "reply" : "noise");
    if (output.kind == Output::Kind::kChatter) {
        event.Text("kind", "chatter");
    } else if (output.kind == Output::Kind::kBurst) {
        event.Text("kind", "burst");
    }
    if (output.kind != Output::Kind::kBurst) {
        event.Text("text", output.bytes);
    }
    return event.Number("bytes", static_cast<std::int64_t>(output.bytes.size()))
        .Flag("delivered", delivered)
        .Flag("garbled", garbled);
}

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

// Sleeps until one of fds is ready or the deadline passes.
void WaitFor(std::array<pollfd, 3>& fds, std::optional<Clock::time_point> deadline) {
    timespec timeout{};
    if (deadline) {
        const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    }
    if (::ppoll(fds.data(), fds.size(), deadline ? &timeout : nullptr, nullptr) < 0 &&
        errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "waiting for the line");
    }
}

} // namespace

Line::Line(PtyPort& port, Device& device, Transcript& transcript, StatusBoard& status,
           LineSettings deviceSettings, bool pace, std::optional<Hold> hold,
           std::optional<std::chrono::milliseconds> hangUpAfterOpen)
    : port_(port), device_(device), transcript_(transcript), status_(status),
      deviceSettings_(deviceSettings), pace_(pace), hold_(hold), hangUpAfterOpen_(hangUpAfterOpen) {
}

void Line::Run(int stopFd) {
    std::string error;
    try {
        Loop(stopFd);
    } catch (const std::exception& failure) {
        error = failure.what();
        transcript_.Record(TranscriptEvent("error").Text("what", error));
    }
    Publish();
    status_.Update([&error](Status& status) {
        status.ended = true;
        status.error = error;
    });
}

void Line::Loop(int stopFd) {
    while (true) {
        const Clock::time_point now = Clock::now();
        device_.Advance(now);
        for (Output& output : device_.TakeOutput()) {
            Outgoing item;
            item.output = std::move(output);
            item.nextAt = now;
            outgoing_.push_back(std::move(item));
        }
        Publish();
        const SendWait send = SendDue(now);
        std::optional<Clock::time_point> deadline =
            Earliest(Earliest(send.at, device_.NextTimer()), hangUpAt_);
        const bool holding = now < holdUntil_;
        short masterEvents = send.room ? POLLOUT : 0;
        if (holding) {
            deadline = Earliest(deadline, holdUntil_);
        } else if (fromTool_.Running()) {
            // Paced: the line's clock, not the arrival of bytes, says when to read next.
            deadline = Earliest(deadline, fromTool_.NextLook(FrameTime(*lastSettings_)));
        } else if (!hungUp_) {
            masterEvents |= POLLIN;
        }
        // A hung-up master reports POLLHUP whatever it is asked, so it is left out when nothing
        // is wanted of it; the next open shows on the event source.
        std::array<pollfd, 3> fds = {{{stopFd, POLLIN, 0},
                                      {port_.EventSource(), POLLIN, 0},
                                      {masterEvents != 0 ? port_.Master() : -1, masterEvents, 0}}};
        WaitFor(fds, deadline);
        if (fds[0].revents != 0) {
            return;
        }
        // Opens and closes first: the tool opens the port before it writes to it.
        if (fds[1].revents != 0) {
            FollowOpenClose();
        }
        if (!holding && (fds[2].revents & (POLLIN | POLLHUP | POLLERR) || fromTool_.Running())) {
            ReadFromTool(Clock::now());
        }
        if (device_.Vanishing() || (hangUpAt_ && Clock::now() >= *hangUpAt_)) {
            port_.Vanish();
            transcript_.Record(TranscriptEvent("vanished"));
            return;
        }
    }
}

void Line::FollowOpenClose() {
    // A reset reads the events that came meanwhile: they are taken in the next round.
    for (std::vector<PtyPort::Event> events; !(events = port_.TakeEvents()).empty();) {
        FollowEvents(events);
    }
}

void Line::FollowEvents(const std::vector<PtyPort::Event>& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        // A close while nobody was counted had an open that was not seen: inotify merges an
        // event into the one queued just before it when they are alike, so that two opens in a
        // row can show as one.
        if (events[i] == PtyPort::Event::kOpened || openers_ == 0) {
            ++openers_;
            ++opens_;
            if (opens_ == 1 && hangUpAfterOpen_) {
                hangUpAt_ = Clock::now() + *hangUpAfterOpen_;
            }
            hungUp_ = false;
            transcript_.Record(TranscriptEvent("port_opened").Number("openers", openers_));
        }
        if (events[i] == PtyPort::Event::kOpened) {
            continue;
        }
        --openers_;
        if (openers_ == 0) {
            CutOutgoing();
            // Reset before the close is recorded, so that whoever waits for it finds the port
            // reset; not when the port is opened again at once (an open follows).
            if (i + 1 == events.size()) {
                ResetPort();
            }
        }
        transcript_.Record(TranscriptEvent("port_closed").Number("openers", openers_));
    }
}

void Line::ResetPort() {
    if (port_.ResetAfterLastClose() == PtyPort::Reset::kExclusive) {
        transcript_.Record(TranscriptEvent("reset_refused")
                               .Text("what", "the port was left exclusive, and only a privileged "
                                             "process may open it until the simulator ends"));
    }
}

void Line::ReadFromTool(Clock::time_point now) {
    // What the tool wrote before its last close went out at the settings the line had then. The
    // close gives the line its earlier settings back, and the two ends of a pseudo-terminal
    // share one set: read now, they would be taken for those bytes too.
    const LineSettings settings =
        openers_ > 0 || !lastSettings_ ? ReadLineSettings(port_.Master()) : *lastSettings_;
    NoteSettings(settings);
    std::size_t limit = kReadChunk;
    if (pace_) {
        if (!fromTool_.Running()) {
            fromTool_.Start(now);
        }
        limit = std::min(limit, fromTool_.Allowance(now, FrameTime(settings)));
        if (limit == 0) {
            return;
        }
    }
    if (hold_) {
        limit = std::min(limit, hold_->every - readSinceHold_);
    }
    std::array<char, kReadChunk> buffer;
    ssize_t count = ::read(port_.Master(), buffer.data(), limit);
    if (count < 0) {
        if (errno == EIO) {
            // Nobody has the slave open, and everything written before the last close has
            // been read.
            hungUp_ = true;
            fromTool_.Stop();
            return;
        }
        if (errno != EAGAIN && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "reading from the tool");
        }
        count = 0;
    }
    const auto received = static_cast<std::size_t>(count);
    if (pace_) {
        fromTool_.Consume(received, FrameTime(settings));
        if (received < limit) {
            fromTool_.Stop(); // all that was waiting has crossed: the line is idle
        }
    }
    if (received > 0) {
        Deliver(std::string_view(buffer.data(), received), settings, now);
    }
    if (hold_) {
        HoldIfDue(received, now);
    }
}

void Line::HoldIfDue(std::size_t count, Clock::time_point now) {
    bytesRead_ += static_cast<std::int64_t>(count);
    readSinceHold_ += count;
    if (readSinceHold_ < hold_->every) {
        return;
    }
    readSinceHold_ = 0;
    holdUntil_ = now + hold_->pause;
    // The line stands idle while the device holds it: a paced line starts afresh afterwards.
    fromTool_.Stop();
    transcript_.Record(
        TranscriptEvent("hold").Number("bytes", bytesRead_).Number("ms", hold_->pause.count()));
}

void Line::Deliver(std::string_view bytes, const LineSettings& settings, Clock::time_point now) {
    if (settings == deviceSettings_) {
        device_.Receive(bytes, now);
        return;
    }
    transcript_.Record(TranscriptEvent("garbled")
                           .Number("bytes", static_cast<std::int64_t>(bytes.size()))
                           .Number("rate", settings.rate));
    device_.ReceiveNoise();
}

Line::SendWait Line::SendDue(Clock::time_point now) {
    const Clock::duration frame = FrameTime(deviceSettings_);
    while (!outgoing_.empty()) {
        Outgoing& item = outgoing_.front();
        if (item.nextAt > now) {
            toTool_.Stop(); // a pause between split bytes leaves the line idle
            return {.at = item.nextAt, .room = false};
        }
        if (openers_ == 0 || hungUp_) {
            CutOutgoing(); // nobody listens: what the device sends is lost
            break;
        }
        if (!item.started) {
            StartSending(item);
        }
        std::size_t count = item.output.byteGap.count() > 0 ? 1 : item.wire.size() - item.sent;
        if (pace_) {
            if (!toTool_.Running()) {
                toTool_.Start(now);
            }
            count = std::min(count, toTool_.Allowance(now, frame));
            if (count == 0) {
                return {.at = toTool_.NextLook(frame), .room = false};
            }
        }
        const ssize_t written = ::write(port_.Master(), item.wire.data() + item.sent, count);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                toTool_.Stop();
                return {.at = std::nullopt,
                        .room = true}; // the tool is not reading: its input queue is full
            }
            throw std::system_error(errno, std::generic_category(), "writing to the tool");
        }
        if (pace_) {
            toTool_.Consume(static_cast<std::size_t>(written), frame);
        }
        item.sent += static_cast<std::size_t>(written);
        if (item.sent == item.wire.size()) {
            outgoing_.pop_front();
        } else if (item.output.byteGap.count() > 0) {
            item.nextAt = now + item.output.byteGap;
        }
    }
    toTool_.Stop();
    return {};
}

void Line::StartSending(Outgoing& item) {
    const LineSettings settings = ReadLineSettings(port_.Master());
    NoteSettings(settings);
    const bool garbled = settings != deviceSettings_;
    // Sent at the device's rate to a tool on other settings, the bytes arrive as garbage.
    item.wire = garbled ? LineGarbage(item.output.bytes.size(), settings.rate) : item.output.bytes;
    item.started = true;
    transcript_.Record(OutputEvent(item.output, true, garbled));
}

void Line::CutOutgoing() {
    for (const Outgoing& item : outgoing_) {
        if (item.started) {
            transcript_.Record(
                TranscriptEvent("output_cut")
                    .Number("unsent", static_cast<std::int64_t>(item.wire.size() - item.sent)));
        } else {
            transcript_.Record(OutputEvent(item.output, false, false));
        }
    }
    outgoing_.clear();
    toTool_.Stop();
}

void Line::NoteSettings(const LineSettings& settings) {
    if (lastSettings_ == settings) {
        return;
    }
    lastSettings_ = settings;
    transcript_.Record(TranscriptEvent("line_settings")
                           .Number("rate", settings.rate)
                           .Number("data_bits", settings.dataBits)
                           .Text("parity", ParityName(settings.parity))
                           .Number("stop_bits", settings.stopBits)
                           .Flag("matches", settings == deviceSettings_));
}

void Line::Publish() {
    status_.Update([this](Status& status) {
        status.portOpen = openers_ > 0;
        status.opens = opens_;
        status.programmed = device_.Programmed();
        status.version = device_.Version();
    });
}

} // namespace nr::sim
