/*
 * Turns fault specs, the words that make the simulated device misbehave, into fields of Faults,
 * and turns those fields back into specs. ParseFault splits a spec at its first "=" and hands the
 * value to a helper that checks it and throws std::invalid_argument if it is missing, unwanted or
 * out of range. DescribeFaults goes the other way and writes each value out in full, defaults
 * included. Both directions share one table of hang-up words, so those cannot drift apart; the
 * other names are spelled out in both functions and must be kept in step by hand.
 */
#include "sim/faults.h"

#include "base/number.h"

#include <stdexcept>
#include <utility>

namespace nr::sim {
namespace {

int ParseCount(std::string_view name, std::string_view value, int minimum) {
    const std::optional<int> number = base::WholeNumber<int>(value);
    if (!number || *number < minimum) {
        throw std::invalid_argument("fault " + std::string(name) + ": \"" + std::string(value) +
                                    "\" is not a whole number of at least " +
                                    std::to_string(minimum));
    }
    return *number;
}

// Only a spec without "=" gets the fallback. After "split=" the value is present though empty, so
// it goes to ParseCount.
std::chrono::milliseconds ParseMillis(std::string_view name, std::optional<std::string_view> value,
                                      std::chrono::milliseconds fallback, int minimum) {
    return value ? std::chrono::milliseconds(ParseCount(name, *value, minimum)) : fallback;
}

// "BYTES:MS", both whole numbers of at least 1.
Hold ParseHold(std::string_view name, std::optional<std::string_view> value) {
    // A missing value and a value without a colon both end as npos, so one test catches both and
    // value is known to be set below it.
    const std::size_t colon = value ? value->find(':') : std::string_view::npos;
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("fault hold needs a byte count and a time: hold=BYTES:MS");
    }
    // A byte count of 0 would leave Line a read limit of 0 and start a new hold after each read,
    // so the minimum is 1.
    return Hold{
        .every = static_cast<std::size_t>(ParseCount(name, value->substr(0, colon), 1)),
        .pause = std::chrono::milliseconds(ParseCount(name, value->substr(colon + 1), 1)),
    };
}

// A HangUpPoint without a row here can be neither parsed nor described: HangUpWord would return an
// empty word for it.
constexpr std::pair<std::string_view, HangUpPoint> kHangUpPoints[] = {
    {"version", HangUpPoint::kVersionRequest},
    {"update", HangUpPoint::kUpdateRequest},
    {"resend", HangUpPoint::kResend},
    {"end", HangUpPoint::kEndMark},
};

// "hang-up=open+MS": MS after the port's first open.
constexpr std::string_view kAfterOpen = "open+";

HangUpPoint ParseHangUp(std::optional<std::string_view> value) {
    for (const auto& [word, point] : kHangUpPoints) {
        // An empty optional equals no word, so a bare "hang-up" falls through to the throw.
        if (value == word) {
            return point;
        }
    }
    throw std::invalid_argument(
        "fault hang-up needs a moment: hang-up=version, update, resend, end or open+MS");
}

std::string_view HangUpWord(HangUpPoint point) {
    for (const auto& [word, known] : kHangUpPoints) {
        if (known == point) {
            return word;
        }
    }
    return {};
}

void SetFlag(std::string_view name, std::optional<std::string_view> value, bool& flag) {
    if (value) {
        throw std::invalid_argument("fault " + std::string(name) + " takes no value");
    }
    flag = true;
}

} // namespace

// The helpers throw before anything is assigned, so a bad spec leaves faults as it was. A repeated
// spec overwrites the earlier value, and no spec switches a fault off.
void ParseFault(std::string_view spec, Faults& faults) {
    const std::size_t equals = spec.find('=');
    const std::string_view name = spec.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
        value = spec.substr(equals + 1);
    }
    if (name == "silent") {
        SetFlag(name, value, faults.silent);
    } else if (name == "err-always") {
        SetFlag(name, value, faults.errAlways);
    } else if (name == "err-once") {
        SetFlag(name, value, faults.errOnce);
    } else if (name == "split") {
        // At least 1, because Line takes a gap of 0 to mean that the reply is not split.
        faults.split = ParseMillis(name, value, kDefaultSplitGap, 1);
    } else if (name == "chatter") {
        SetFlag(name, value, faults.chatter);
    } else if (name == "nul") {
        SetFlag(name, value, faults.nul);
    } else if (name == "burst") {
        SetFlag(name, value, faults.burst);
    } else if (name == "wrong-rate-garbage") {
        SetFlag(name, value, faults.wrongRateGarbage);
    } else if (name == "no-loader") {
        SetFlag(name, value, faults.noLoader);
    } else if (name == "no-program") {
        SetFlag(name, value, faults.noProgram);
    } else if (name == "keep-version") {
        SetFlag(name, value, faults.keepVersion);
    } else if (name == "slow-program") {
        // 0 is allowed here: programming is then due at once and ends at the device's next
        // Advance.
        faults.slowProgram = ParseMillis(name, value, kDefaultSlowProgram, 0);
    } else if (name == "vanish") {
        if (!value) {
            throw std::invalid_argument("fault vanish needs a line count: vanish=N");
        }
        // The device compares this with its line count after adding the finished line, so 0 would
        // match nothing.
        faults.vanish = ParseCount(name, *value, 1);
    } else if (name == "hang-up") {
        // "open+500" sets hangUpAfterOpen to 500 ms, while a word sets hangUp. The fields are
        // separate, so two specs can switch on both, and whichever strikes first takes the line
        // away.
        if (value && value->starts_with(kAfterOpen)) {
            faults.hangUpAfterOpen =
                std::chrono::milliseconds(ParseCount(name, value->substr(kAfterOpen.size()), 0));
        } else {
            faults.hangUp = ParseHangUp(value);
        }
    } else if (name == "late-reply") {
        faults.lateReply = ParseMillis(name, value, kDefaultLateReply, 1);
    } else if (name == "hold") {
        faults.hold = ParseHold(name, value);
    } else {
        throw std::invalid_argument("unknown fault \"" + std::string(name) + "\"");
    }
}

// The order is that of the calls below, not that in which faults were switched on: "nul" followed
// by a bare "split" gives "split=10 nul".
std::string DescribeFaults(const Faults& faults) {
    std::string text;
    const auto add = [&text](bool on, std::string_view spec) {
        if (on) {
            text += text.empty() ? "" : " ";
            text += spec;
        }
    };
    const auto millis = [](const std::optional<std::chrono::milliseconds>& value) {
        return value ? "=" + std::to_string(value->count()) : std::string();
    };
    add(faults.silent, "silent");
    add(faults.errAlways, "err-always");
    add(faults.errOnce, "err-once");
    add(faults.split.has_value(), "split" + millis(faults.split));
    add(faults.chatter, "chatter");
    add(faults.nul, "nul");
    add(faults.burst, "burst");
    add(faults.wrongRateGarbage, "wrong-rate-garbage");
    add(faults.noLoader, "no-loader");
    add(faults.noProgram, "no-program");
    add(faults.keepVersion, "keep-version");
    add(faults.slowProgram.has_value(), "slow-program" + millis(faults.slowProgram));
    // The text is built even when the fault is off, so value_or supplies a filler that add then
    // drops.
    add(faults.vanish.has_value(), "vanish=" + std::to_string(faults.vanish.value_or(0)));
    add(faults.hangUp.has_value(),
        "hang-up=" + std::string(HangUpWord(faults.hangUp.value_or(HangUpPoint::kEndMark))));
    add(faults.hangUpAfterOpen.has_value(),
        "hang-up=" + std::string(kAfterOpen) +
            std::to_string(faults.hangUpAfterOpen.value_or(std::chrono::milliseconds(0)).count()));
    add(faults.lateReply.has_value(), "late-reply" + millis(faults.lateReply));
    const Hold hold = faults.hold.value_or(Hold{});
    add(faults.hold.has_value(),
        "hold=" + std::to_string(hold.every) + ":" + std::to_string(hold.pause.count()));
    return text;
}

} // namespace nr::sim
