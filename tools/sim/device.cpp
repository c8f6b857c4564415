#include "sim/device.h"

#include "firmware/version.h"
#include "sim/noise.h"

#include <algorithm>
#include <utility>

namespace nr::sim {
namespace {

constexpr std::size_t kBurstBytes = 64 * 1024;
// The longest line the device keeps. The longest it meets from the tool is an S-record line of
// 514 characters (255 bytes in hex, with type and count), and a command is "*", a password of
// at most 16 bytes and "#UPDATE": over a hundred times that is still a small, fixed amount of
// memory for a line that never ends.
constexpr std::size_t kLineLimit = 64 * 1024;
constexpr std::string_view kErrReply = "\r\nErr\r\n>";
constexpr std::string_view kLoaderReply = "\r\nLOADER\r\n";
constexpr std::string_view kProgramReply = "\r\nPROGRAM\r\n";

enum class CommandKind { kVersion, kUpdate, kUnknown };

struct Command {
    CommandKind kind = CommandKind::kUnknown;
    bool passwordOk = false;
};

// "*" password "#" word; the last "#" ends the password, so a password may hold "#".
Command ParseCommand(std::string_view line, std::string_view password) {
    const std::size_t hash = line.rfind('#');
    if (line.empty() || line.front() != '*' || hash == std::string_view::npos) {
        return {};
    }
    const std::string_view word = line.substr(hash + 1);
    const CommandKind kind = word == "VER"      ? CommandKind::kVersion
                             : word == "UPDATE" ? CommandKind::kUpdate
                                                : CommandKind::kUnknown;
    return {kind, line.substr(1, hash - 1) == password};
}

constexpr std::string_view kPasswordMask = "***";

// The command as sent, with the mask in place of the password.
std::string MaskedCommand(std::string_view word) {
    return "*" + std::string(kPasswordMask) + "#" + std::string(word);
}

TranscriptEvent CommandEvent(const Command& command, std::string_view line, unsigned rate) {
    TranscriptEvent event("command");
    switch (command.kind) {
    case CommandKind::kVersion:
        event.Text("kind", "version").Text("text", MaskedCommand("VER"));
        break;
    case CommandKind::kUpdate:
        event.Text("kind", "update").Text("text", MaskedCommand("UPDATE"));
        break;
    case CommandKind::kUnknown:
        // Its text is not recorded: it may be a mistyped password.
        event.Text("kind", "unknown").Number("bytes", static_cast<std::int64_t>(line.size()));
        return event.Number("rate", rate);
    }
    return event.Number("rate", rate).Flag("password_ok", command.passwordOk);
}

} // namespace

Device::Device(DeviceSettings settings, Transcript& transcript)
    : settings_(std::move(settings)), transcript_(transcript), version_(settings_.version) {}

void Device::Receive(std::string_view bytes, Clock::time_point now) {
    std::size_t ignored = 0;
    for (const char c : bytes) {
        if (state_ == State::kCommand) {
            TakeCommandByte(c, now);
        } else if (state_ == State::kLoader) {
            TakeImageByte(c, now);
        } else if (state_ == State::kVanishing) {
            return; // the line is gone: the rest never arrives
        } else {
            ++ignored; // busy starting the loader or programming
        }
    }
    if (ignored > 0) {
        transcript_.Record(
            TranscriptEvent("ignored").Number("bytes", static_cast<std::int64_t>(ignored)));
    }
}

void Device::ReceiveNoise() {
    if (state_ != State::kCommand) {
        return;
    }
    command_.clear();
    if (settings_.faults.wrongRateGarbage) {
        // The device answers what it could not read; sent at its own rate, the answer reaches a
        // tool on other settings as garbage.
        SendReply(std::string(kErrReply));
    }
}

void Device::TakeCommandByte(char c, Clock::time_point now) {
    if (c == '\r') {
        if (!std::exchange(discarding_, false)) {
            HandleCommand(std::exchange(command_, {}), now);
        }
    } else if (discarding_ || (c == '\n' && command_.empty())) {
        // The rest of a line too long to keep, or the LF after the previous command's CR.
    } else if (command_.size() == kLineLimit) {
        Discard("command");
        command_ = {};
    } else {
        command_ += c;
    }
}

void Device::Discard(std::string_view kind) {
    discarding_ = true;
    transcript_.Record(TranscriptEvent("line_too_long")
                           .Text("kind", kind)
                           .Number("limit", static_cast<std::int64_t>(kLineLimit)));
}

void Device::HandleCommand(std::string_view line, Clock::time_point now) {
    const Command command = ParseCommand(line, settings_.password);
    transcript_.Record(CommandEvent(command, line, settings_.rate));
    const Faults& faults = settings_.faults;
    if (faults.burst && !burstSent_) {
        burstSent_ = true;
        outbox_.push_back({Output::Kind::kBurst, NoiseText(kBurstBytes)});
    }
    if (faults.silent || command.kind == CommandKind::kUnknown) {
        return;
    }
    const bool version = command.kind == CommandKind::kVersion;
    versionRequests_ += version ? 1 : 0;
    const bool hangUp = version
                            ? faults.hangUp == HangUpPoint::kVersionRequest ||
                                  (faults.hangUp == HangUpPoint::kResend && versionRequests_ == 2)
                            : faults.hangUp == HangUpPoint::kUpdateRequest;
    if (hangUp) {
        state_ = State::kVanishing;
        return;
    }
    const bool refused = !command.passwordOk || faults.errAlways || RefuseOnce();
    if (command.kind == CommandKind::kVersion) {
        AnswerVersionRequest(refused ? std::string(kErrReply)
                                     : "\r\n" + settings_.prefix + ":Ver " + version_ + "\r\n>",
                             now);
    } else if (refused) {
        SendReply(std::string(kErrReply));
    } else if (!faults.noLoader) {
        state_ = State::kStartingLoader;
        timer_ = now + settings_.loaderDelay;
    }
}

void Device::AnswerVersionRequest(std::string reply, Clock::time_point now) {
    const std::optional<std::chrono::milliseconds>& late = settings_.faults.lateReply;
    if (!late) {
        SendReply(std::move(reply));
        return;
    }
    // Held back, not slept on: the device goes on reading the line meanwhile.
    transcript_.Record(TranscriptEvent("reply_scheduled").Number("ms", late->count()));
    lateReplies_.push_back({now + *late, std::move(reply)});
}

bool Device::RefuseOnce() {
    if (!settings_.faults.errOnce || refusedOnce_) {
        return false;
    }
    refusedOnce_ = true;
    return true;
}

void Device::EnterLoader() {
    state_ = State::kLoader;
    imageText_.clear();
    imageLineLength_ = 0;
    imageLines_ = 0;
    imageHash_ = firmware::Sha256();
    imageBytes_ = 0;
    transcript_.Record(TranscriptEvent("loader_started"));
    SendReply(std::string(kLoaderReply));
}

void Device::TakeImageByte(char c, Clock::time_point now) {
    if (imageBytes_ == 0) {
        transcript_.Record(TranscriptEvent("image_started"));
    }
    imageHash_.Update(std::string_view(&c, 1));
    ++imageBytes_;
    if (c != '\r') {
        if (discarding_) {
            return;
        }
        if (imageLineLength_ == kLineLimit) {
            Discard("image");
            imageText_.resize(imageText_.size() - imageLineLength_);
            return;
        }
        imageText_ += c;
        ++imageLineLength_;
    } else if (imageLineLength_ == 0 && !discarding_) {
        EndImage(now);
    } else {
        // A line too long to keep still counts as a line the loader took, without its text.
        if (!std::exchange(discarding_, false)) {
            imageText_ += c;
        }
        imageLineLength_ = 0;
        ++imageLines_;
        const auto& vanish = settings_.faults.vanish;
        if (vanish && imageLines_ == static_cast<std::size_t>(*vanish)) {
            state_ = State::kVanishing;
        }
    }
}

void Device::EndImage(Clock::time_point now) {
    transcript_.Record(TranscriptEvent("image")
                           .Number("lines", static_cast<std::int64_t>(imageLines_))
                           .Number("bytes", static_cast<std::int64_t>(imageBytes_))
                           .Text("sha256", firmware::Sha256::Hex(imageHash_.Finish())));
    if (settings_.faults.hangUp == HangUpPoint::kEndMark) {
        state_ = State::kVanishing;
        return;
    }
    const std::chrono::milliseconds duration =
        settings_.faults.slowProgram.value_or(settings_.programTime);
    transcript_.Record(TranscriptEvent("programming_started").Number("ms", duration.count()));
    if (settings_.faults.noProgram) {
        state_ = State::kHung;
        return;
    }
    state_ = State::kProgramming;
    timer_ = now + duration;
}

void Device::FinishProgramming() {
    // The lines as a loaded file splits them: an LF inside a received line ends one there too,
    // which only matters to a stamp near the end of such an image.
    firmware::LineStore image;
    image.Assign(std::exchange(imageText_, {}));
    const std::optional<std::string> stamped = firmware::FindStampedVersion(image);
    if (stamped && *stamped != version_ && !settings_.faults.keepVersion) {
        transcript_.Record(
            TranscriptEvent("version_changed").Text("from", version_).Text("to", *stamped));
        version_ = *stamped;
    }
    ++programmed_;
    imageLines_ = 0;
    state_ = State::kCommand;
    transcript_.Record(TranscriptEvent("programming_finished").Text("version", version_));
    SendReply(std::string(kProgramReply));
}

void Device::Advance(Clock::time_point now) {
    while (!lateReplies_.empty() && lateReplies_.front().due <= now) {
        SendReply(std::move(lateReplies_.front().text));
        lateReplies_.pop_front();
    }
    if (!timer_ || *timer_ > now) {
        return;
    }
    timer_.reset();
    if (state_ == State::kStartingLoader) {
        EnterLoader();
    } else if (state_ == State::kProgramming) {
        FinishProgramming();
    }
}

std::optional<Clock::time_point> Device::NextTimer() const {
    if (lateReplies_.empty()) {
        return timer_;
    }
    const Clock::time_point reply = lateReplies_.front().due;
    return timer_ ? std::min(*timer_, reply) : reply;
}

void Device::SendReply(std::string text) {
    const Faults& faults = settings_.faults;
    const bool chatter = faults.chatter || faults.nul;
    if (chatter) {
        outbox_.push_back({Output::Kind::kChatter, ChatterLine(chatterCount_++, faults.nul)});
    }
    outbox_.push_back({Output::Kind::kReply, std::move(text),
                       faults.split.value_or(std::chrono::milliseconds(0))});
    if (chatter) {
        outbox_.push_back({Output::Kind::kChatter, ChatterLine(chatterCount_++, faults.nul)});
    }
}

std::vector<Output> Device::TakeOutput() {
    return std::exchange(outbox_, {});
}

} // namespace nr::sim
