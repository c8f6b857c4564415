/*
 * Checks the translation between fault specs, as given on a command line, and the Faults
 * structure, in both directions. Good specs are parsed into a fresh structure, tested with a
 * predicate, then described as text and parsed again, which must give an equal structure. Bad
 * specs must throw and leave the structure as it was. A last test parses several specs into one
 * structure, since faults add up, and compares the description with a fixed text.
 */
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace nr::sim {
namespace {

using std::chrono::milliseconds;

struct FaultCase {
    std::string spec;
    std::function<bool(const Faults&)> isSet;
};

TEST(ParseFault, SwitchesOnEachNamedFault) {
    const FaultCase cases[] = {
        {"silent",
         [](const Faults& f) {
             return f.silent;
         }},
        {"err-always",
         [](const Faults& f) {
             return f.errAlways;
         }},
        {"err-once",
         [](const Faults& f) {
             return f.errOnce;
         }},
        {"split",
         [](const Faults& f) {
             // A spec without a value takes the default gap. The description must still lead back
             // to this same value when it is parsed again.
             return f.split == kDefaultSplitGap;
         }},
        {"split=25",
         [](const Faults& f) {
             return f.split == milliseconds(25);
         }},
        {"chatter",
         [](const Faults& f) {
             return f.chatter;
         }},
        {"nul",
         [](const Faults& f) {
             return f.nul;
         }},
        {"burst",
         [](const Faults& f) {
             return f.burst;
         }},
        {"wrong-rate-garbage",
         [](const Faults& f) {
             return f.wrongRateGarbage;
         }},
        {"no-loader",
         [](const Faults& f) {
             return f.noLoader;
         }},
        {"no-program",
         [](const Faults& f) {
             return f.noProgram;
         }},
        {"keep-version",
         [](const Faults& f) {
             return f.keepVersion;
         }},
        {"slow-program",
         [](const Faults& f) {
             return f.slowProgram == kDefaultSlowProgram;
         }},
        {"slow-program=0",
         [](const Faults& f) {
             // Zero is a valid delay here, while split=0 and late-reply=0 are refused. The field
             // therefore has to tell "set to 0" from "not set".
             return f.slowProgram == milliseconds(0);
         }},
        {"vanish=3",
         [](const Faults& f) {
             return f.vanish == 3;
         }},
        {"hang-up=version",
         [](const Faults& f) {
             return f.hangUp == HangUpPoint::kVersionRequest;
         }},
        {"hang-up=update",
         [](const Faults& f) {
             return f.hangUp == HangUpPoint::kUpdateRequest;
         }},
        {"hang-up=end",
         [](const Faults& f) {
             return f.hangUp == HangUpPoint::kEndMark;
         }},
        {"hang-up=resend",
         [](const Faults& f) {
             return f.hangUp == HangUpPoint::kResend;
         }},
        {"hang-up=open+300",
         [](const Faults& f) {
             // The two kinds of hang-up live in separate fields: a time after the open must leave
             // the field for the protocol points unset.
             return f.hangUpAfterOpen == milliseconds(300) && !f.hangUp;
         }},
        {"hang-up=open+0",
         [](const Faults& f) {
             return f.hangUpAfterOpen == milliseconds(0);
         }},
        {"late-reply",
         [](const Faults& f) {
             return f.lateReply == kDefaultLateReply;
         }},
        {"late-reply=300",
         [](const Faults& f) {
             return f.lateReply == milliseconds(300);
         }},
        {"hold=4096:3000",
         [](const Faults& f) {
             return f.hold == Hold{4096, milliseconds(3000)};
         }},
        {"hold=1:1",
         [](const Faults& f) {
             return f.hold == Hold{1, milliseconds(1)};
         }},
    };
    for (const FaultCase& fault : cases) {
        Faults faults;
        ParseFault(fault.spec, faults);
        EXPECT_TRUE(fault.isSet(faults)) << fault.spec;
        // Exactly one thing changed, and describing it gives back a spec that parses the same.
        Faults again;
        ParseFault(DescribeFaults(faults), again);
        EXPECT_EQ(again, faults) << fault.spec << " described as " << DescribeFaults(faults);
        // Catches a spec that parses without effect, and shows that slow-program=0 and
        // hang-up=open+0 also count as switched on.
        EXPECT_NE(faults, Faults()) << fault.spec;
    }
}

TEST(ParseFault, RefusesUnknownNamesAndBadValues) {
    // Names are case-sensitive, plain switches take no value, and numbers must be whole, without
    // sign or unit. A number too large, as in split=99999999999, is refused as well.
    const char* const specs[] = {
        "", "loud", "Silent", "silent=1", "split=", "split=0", "split=x", "split=-5",
        "slow-program=1.5", "vanish", "vanish=0", "vanish=2x", "chatter=yes", "split=99999999999",
        "late-reply=0", "late-reply=", "late-reply=2s", "hang-up", "hang-up=", "hang-up=later",
        "hang-up=open", "hang-up=open+", "hang-up=open+-1", "hang-up=open+1s",
        // hold=BYTES:MS, both at least 1
        "hold", "hold=", "hold=4096", "hold=4096:", "hold=:3000", "hold=0:3000", "hold=4096:0",
        "hold=4096:3000:1", "hold=4k:3000", "hold=-1:3000"};
    for (const char* spec : specs) {
        Faults faults;
        EXPECT_THROW(ParseFault(spec, faults), std::invalid_argument) << spec;
        // A refused spec must leave nothing half set, so parsing has to be finished before the
        // structure is changed.
        EXPECT_EQ(faults, Faults()) << spec;
    }
}

TEST(DescribeFaults, ListsTheFaultsThatAreOn) {
    Faults faults;
    EXPECT_EQ(DescribeFaults(faults), "");
    ParseFault("chatter", faults);
    ParseFault("split=20", faults);
    ParseFault("vanish=4", faults);
    ParseFault("hold=512:250", faults);
    // The order is fixed by the description and not by the order of parsing: chatter was switched
    // on first but is listed after split.
    EXPECT_EQ(DescribeFaults(faults), "split=20 chatter vanish=4 hold=512:250");
}

} // namespace
} // namespace nr::sim
