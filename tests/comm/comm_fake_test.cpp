// TComm against the recording platform: exact call sequences and values, the dispatch of line
// events and the hand-off of notifications.

#include "comm/comm.h"
#include "comm/open_cause.h"
#include "support/fake_serial.h"
#include "test_app.h"

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nr::comm {
namespace {

using platform::Dcb;
using platform::RecordingPlatform;
using test::HeldNotifications;
using test::RunEventsFor;
using test::RunEventsUntil;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// Drives TComm on a platform object that records calls as text, hands out scripted results and can
// be told to fail a named step. A test sets properties, connects, pushes line events or I/O
// results into the platform, then compares the recorded calls, the records set and what the
// handlers saw. Line events are taken by a watch thread and handled through Qt's event loop, so
// tests about them must run events until the wanted state is reached. The call list grows from the
// start of a connection, so tests that compare a later sequence clear it after connecting.
class CommOnFake : public ::testing::Test {
protected:
    // Destroys the component before the fixture's members go. A derived fixture's handlers capture
    // its own members, such as seen, and these are still alive here but would be gone by the time
    // this base class destroyed comm.
    void TearDown() override { comm.reset(); }

    // Drops the opening sequence from the record, so that exact call lists in a test start with
    // the first action after the connect.
    void ConnectAndForget() {
        comm->Connect();
        fake->ClearCalls();
    }

    // Connects and waits until the watch thread waits for line events.
    void ConnectAndWatch() {
        ConnectAndForget();
        // The watch thread starts on its own time, so its wait for line events has to be polled
        // for. Without this, a test that changes the mask or closes the port could run before the
        // thread has reached its wait.
        ASSERT_TRUE(RunEventsUntil([&] { return fake->Waiting(); }));
    }

    // Declared ahead of comm because members are initialized in declaration order and comm's
    // initializer takes this pointer. A test that needs a fresh platform has to replace both,
    // first this one and then comm.
    std::shared_ptr<RecordingPlatform> fake = std::make_shared<RecordingPlatform>();
    std::unique_ptr<TComm> comm = std::make_unique<TComm>(nullptr, fake);
};

TEST_F(CommOnFake, StartsClosedWithTheDefaults) {
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(comm->Port(), 1);
    EXPECT_EQ(comm->BaudRate(), 9600);
    EXPECT_EQ(comm->BaudRateUserDefined(), 9600);
    EXPECT_EQ(comm->ParityBits(), cpbNone);
    EXPECT_EQ(comm->ByteSize(), cbs8);
    EXPECT_EQ(comm->StopBits(), csb1);
    EXPECT_EQ(comm->FlowControls(), TCommFlowControls{cfcRtsCts});
    EXPECT_EQ(comm->InQueueSize(), 4096);
    EXPECT_EQ(comm->OutQueueSize(), 4096);
    EXPECT_EQ(comm->ReceiveNotifySize(), 3072);
    EXPECT_EQ(comm->SendNotifySize(), 1024);
    EXPECT_EQ(comm->EventMask(), TCommEventMask{});
    EXPECT_TRUE(fake->Calls().empty());
}

// Each entry sets one property on a closed port and reads it back. The values are deliberately
// unusual, such as a queue of 10 bytes, to show that they are stored as given, and the call list
// must stay empty after each entry.
TEST_F(CommOnFake, SettingsOnAClosedPortAreOnlyStored) {
    const std::vector<std::pair<const char*, std::function<bool(TComm&)>>> settings = {
        {"Port",
         [](TComm& c) {
             c.SetPort(12);
             return c.Port() == 12;
         }},
        {"BaudRate",
         [](TComm& c) {
             c.SetBaudRate(-1);
             return c.BaudRate() == -1;
         }},
        {"BaudRateUserDefined",
         [](TComm& c) {
             c.SetBaudRateUserDefined(31250);
             return c.BaudRateUserDefined() == 31250;
         }},
        {"ParityBits",
         [](TComm& c) {
             c.SetParityBits(cpbMark);
             return c.ParityBits() == cpbMark;
         }},
        {"ByteSize",
         [](TComm& c) {
             c.SetByteSize(cbs5);
             return c.ByteSize() == cbs5;
         }},
        {"StopBits",
         [](TComm& c) {
             c.SetStopBits(csb2);
             return c.StopBits() == csb2;
         }},
        {"FlowControls",
         [](TComm& c) {
             c.SetFlowControls({cfcXonXoff});
             return c.FlowControls() == TCommFlowControls{cfcXonXoff};
         }},
        {"InQueueSize",
         [](TComm& c) {
             c.SetInQueueSize(10);
             return c.InQueueSize() == 10;
         }},
        {"OutQueueSize",
         [](TComm& c) {
             c.SetOutQueueSize(20);
             return c.OutQueueSize() == 20;
         }},
        {"ReceiveNotifySize",
         [](TComm& c) {
             c.SetReceiveNotifySize(7);
             return c.ReceiveNotifySize() == 7;
         }},
        {"SendNotifySize",
         [](TComm& c) {
             c.SetSendNotifySize(8);
             return c.SendNotifySize() == 8;
         }},
        {"EventMask",
         [](TComm& c) {
             c.SetEventMask({evCts});
             return c.EventMask() == TCommEventMask{evCts};
         }},
        {"DsrState",
         [](TComm& c) {
             // There is nothing to set here: on a closed port the DSR state reads as false without
             // asking the platform.
             return !c.DsrState();
         }},
    };
    // All entries share one component, so the settings pile up; the name in the trace tells which
    // entry failed.
    for (const auto& [name, set] : settings) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(set(*comm));
        EXPECT_TRUE(fake->Calls().empty());
    }
}

TEST_F(CommOnFake, OpensConfiguresAndStartsWatchingInOrder) {
    comm->SetPort(12);
    comm->SetInQueueSize(2000);
    comm->SetOutQueueSize(1500);
    comm->SetEventMask({evCts, evRing});
    comm->Connect();
    EXPECT_TRUE(comm->IsOpen());
    // Both events are created before the port is opened, and the queues, the purge and the
    // timeouts come before the line settings. The queue sizes appear in the order in, out.
    std::vector<std::string> expected = {"CreateEvent", "CreateEvent",
                                         "Open COM12",  "SetupQueues 2000 1500",
                                         "Purge 15",    "SetTimeouts 4294967295 0 1000 0 1000"};
    // Each of the seven line settings reads the current record, changes its own part and writes it
    // back, which gives seven GetState and SetState pairs rather than one combined write.
    for (int setter = 0; setter < 7; ++setter) {
        expected.insert(expected.end(), {"GetState", "SetState"});
    }
    // evCts is 8 and evRing is 256, so the chosen mask is 264. It is set, read back and set again
    // with the receive bit 1 added, giving 265. DTR is raised last, once the mask is in place.
    expected.insert(expected.end(), {"SetMask 264", "GetMask", "SetMask 265", "Escape SetDtr"});
    EXPECT_THAT(fake->Calls(), ElementsAreArray(expected));
}

// The path has priority over the port number but does not erase it: after the path is emptied, the
// next connect uses COM3 again. The port is closed in between because the device is chosen when it
// is opened.
TEST_F(CommOnFake, ADevicePathIsOpenedInsteadOfTheNumberedPortUntilItIsCleared) {
    comm->SetPort(3);
    comm->SetDevicePath("/dev/ttyUSB1");
    comm->Connect();
    comm->Disconnect();
    comm->SetDevicePath({});
    comm->Connect();
    std::vector<std::string> opens;
    for (const std::string& call : fake->Calls()) {
        if (call.starts_with("Open")) {
            opens.push_back(call);
        }
    }
    EXPECT_THAT(opens, ElementsAreArray({"Open /dev/ttyUSB1", "Open COM3"}));
}

// Names the fields in which two records differ.
std::vector<std::string> ChangedFields(const Dcb& before, const Dcb& after) {
    std::vector<std::string> changed;
    // The field is a pointer to member of deduced type, so one lambda can compare fields of
    // different widths.
    const auto check = [&](const char* name, auto Dcb::*field) {
        if (before.*field != after.*field) {
            changed.emplace_back(name);
        }
    };
    // The order of these lines is the order of the names in the result. Expected lists have to
    // follow it, for example Flags, XonChar, XoffChar.
    check("BaudRate", &Dcb::BaudRate);
    check("Flags", &Dcb::Flags);
    check("XonLim", &Dcb::XonLim);
    check("XoffLim", &Dcb::XoffLim);
    check("ByteSize", &Dcb::ByteSize);
    check("Parity", &Dcb::Parity);
    check("StopBits", &Dcb::StopBits);
    check("XonChar", &Dcb::XonChar);
    check("XoffChar", &Dcb::XoffChar);
    return changed;
}

TEST_F(CommOnFake, EachSettingWritesItsOwnFieldsInTheOpenOrder) {
    // The start values differ from what the open writes into each field. If a field already held
    // its target value, the write would leave no difference and its name would be missing from the
    // list.
    const Dcb initial{.BaudRate = 1,
                      .Flags = 0xFFFFFFFF,
                      .XonLim = 1,
                      .XoffLim = 1,
                      .ByteSize = 1,
                      .Parity = 9,
                      .StopBits = 9,
                      .XonChar = 1,
                      .XoffChar = 1};
    fake->SetLineState(initial);
    comm->SetBaudRate(19200);
    comm->SetByteSize(cbs7);
    comm->SetParityBits(cpbEven);
    comm->SetStopBits(csb2);
    comm->SetFlowControls({});
    comm->SetReceiveNotifySize(1000);
    comm->SetSendNotifySize(500);
    comm->Connect();

    const std::vector<Dcb> states = fake->StatesSet();
    // One entry per write, in the order of the open: rate, byte size, parity, stop bits, flow
    // control, then the two limits. Flow control is the one setter that touches more than one
    // field, since it also writes the two handshake characters.
    const std::vector<std::vector<std::string>> expected = {
        {"BaudRate"}, {"ByteSize"}, {"Parity"}, {"StopBits"}, {"Flags", "XonChar", "XoffChar"},
        {"XoffLim"},  {"XonLim"}};
    // The loop indexes both lists with the same i, and states.back() below needs at least one
    // entry, so a wrong count has to end the test here.
    ASSERT_EQ(states.size(), expected.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        // Each record is compared with the one written before it, and the first with the initial
        // record. A setter that overwrote another setter's field would show up as an extra name.
        EXPECT_EQ(ChangedFields(i == 0 ? initial : states[i - 1], states[i]), expected[i]);
    }
    const Dcb last = states.back();
    EXPECT_EQ(last.BaudRate, 19200u);
    EXPECT_EQ(last.ByteSize, 7);
    EXPECT_EQ(last.Parity, 2);
    EXPECT_EQ(last.StopBits, 2);
    EXPECT_EQ(last.Flags, 0xFEC0D013u);
    // The limit is the free space left in the input queue: 4096 minus a receive notify size of
    // 1000 gives 3096. The send notify size goes into XonLim unchanged.
    EXPECT_EQ(last.XoffLim, 4096 - 1000);
    EXPECT_EQ(last.XonLim, 500);
}

// Together with even parity as 2 in the test above, the parity cases cover the values 1 to 4. For
// stop bits, csb1 is written as 0, csb15 as 1 and csb2 as 2, so the number in the record is not
// the number of stop bits; for the byte size it is the number of data bits.
TEST_F(CommOnFake, EnumerationsMapByOrdinal) {
    ConnectAndForget();
    const std::vector<std::pair<std::function<void()>, std::function<bool(const Dcb&)>>> cases = {
        {[&] { comm->SetByteSize(cbs4); },
         [](const Dcb& d) {
             return d.ByteSize == 4;
         }},
        {[&] { comm->SetByteSize(cbs8); },
         [](const Dcb& d) {
             return d.ByteSize == 8;
         }},
        {[&] { comm->SetParityBits(cpbOdd); },
         [](const Dcb& d) {
             return d.Parity == 1;
         }},
        {[&] { comm->SetParityBits(cpbMark); },
         [](const Dcb& d) {
             return d.Parity == 3;
         }},
        {[&] { comm->SetParityBits(cpbSpace); },
         [](const Dcb& d) {
             return d.Parity == 4;
         }},
        {[&] { comm->SetStopBits(csb15); },
         [](const Dcb& d) {
             return d.StopBits == 1;
         }},
        {[&] { comm->SetStopBits(csb1); },
         [](const Dcb& d) {
             // Follows the csb15 case on purpose: the record then holds 1, so a 0 here must come
             // from this setter.
             return d.StopBits == 0;
         }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        cases[i].first();
        EXPECT_TRUE(cases[i].second(fake->StatesSet().back()));
    }
}

// Each step of the open has its own code: -2 for the first event, -3 for the second and -1 for the
// port itself. Whatever was made before the failing step is closed again, in the order it was
// made, and nothing after that step is called.
TEST_F(CommOnFake, OpenFailuresCloseWhatWasMadeAndLeaveThePortClosed) {
    struct Case {
        const char* failing;
        int nth;
        int code;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"CreateEvent", 1, -2, {"CreateEvent"}},
        {"CreateEvent", 2, -3, {"CreateEvent", "CreateEvent", "CloseEvent 100"}},
        {"Open",
         1,
         -1,
         {"CreateEvent", "CreateEvent", "Open COM1", "CloseEvent 100", "CloseEvent 101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A new platform starts with an empty call list, and the expected calls number the event
        // handles from 100 in each case. The component of the previous case was left open and is
        // closed when the next line replaces it.
        fake = std::make_shared<RecordingPlatform>();
        comm = std::make_unique<TComm>(nullptr, fake);
        fake->FailOn(c.failing, c.nth);
        try {
            comm->Connect();
            ADD_FAILURE() << "Connect did not throw";
        } catch (const ECommOpenError& error) {
            EXPECT_EQ(error.ErrorCode, c.code);
            EXPECT_EQ(std::string(error.what()),
                      "オープンエラー ErrorCode = " + std::to_string(c.code));
        }
        EXPECT_FALSE(comm->IsOpen());
        EXPECT_THAT(fake->Calls(), ElementsAreArray(c.calls));
        comm->Connect(); // the failure was once: the next open succeeds
        EXPECT_TRUE(comm->IsOpen());
    }
}

// The line under "COMポートが開けません。" is Japanese whatever the cause, the system's own
// English words never in it.
TEST(OpenCause, NamesTheDeviceAndTheCauseInJapanese) {
    using platform::OpenStep;
    using platform::StepFailed;
    // The step decides the wording before the errno does: ENOENT gives one sentence when no device
    // belongs to the number and another when a given path is missing. Causes without a sentence of
    // their own, here ELOOP and EISDIR, share a general one that carries the number. That number
    // is built from the macro because errno values differ between systems.
    const struct {
        platform::OpenFailure failure;
        std::string cause;
    } cases[] = {
        {StepFailed(OpenStep::kNoDevice, ENOENT), "この番号のCOMポートはありません。"},
        {StepFailed(OpenStep::kOpen, ENOENT, "/dev/ttyX"), "/dev/ttyX がありません。"},
        {StepFailed(OpenStep::kNotATerminal, ENOTTY, "/tmp/f"),
         "/tmp/f はシリアルポートではありません。"},
        {StepFailed(OpenStep::kOpen, ELOOP, "/dev/loop"),
         "/dev/loop を開けません（エラー番号 " + std::to_string(ELOOP) + "）。"},
        {StepFailed(OpenStep::kOpen, EISDIR, "/dev/dir"),
         "/dev/dir を開けません（エラー番号 " + std::to_string(EISDIR) + "）。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCause(c.failure), c.cause);
    }
}

// Queue sizes, line settings and the mask are applied as far as the device takes them; a refusal
// does not raise or end the open. The platform records a refused SetState as well, so seven
// records still prove that one failure does not skip the remaining setters.
TEST_F(CommOnFake, RefusedSettingsDoNotStopTheOpen) {
    fake->FailAlways("SetState");
    fake->FailAlways("SetupQueues");
    fake->FailAlways("GetMask");
    comm->Connect();
    EXPECT_TRUE(comm->IsOpen());
    EXPECT_EQ(fake->StatesSet().size(), 7u);
    EXPECT_EQ(fake->Mask(), 0x1u); // the mask could not be read: the receive event alone
}

// Compared with the empty set, cfcRtsCts adds 0x4 and replaces 0x1000 by 0x2000, cfcDtrDsr adds
// 0x8 and replaces 0x10 by 0x20, and cfcXonXoff adds 0x300. The sets combine freely: all three on
// a zero record give 0x232F, which includes the 0x3 that is set in each case.
TEST_F(CommOnFake, FlowControlsRewriteTheHandshakeBits) {
    struct Case {
        TCommFlowControls flow;
        std::uint32_t before;
        std::uint32_t after;
    };
    // Starting from all ones shows which bits are cleared and which are left alone, and starting
    // from zero shows which are set. The case with 0x3FFC starts from stale handshake bits: it
    // must drop 0x1000, 0x20 and 0x8 and end at 0x2317.
    const std::vector<Case> cases = {
        {{}, 0xFFFFFFFF, 0xFEC0D013},
        {{cfcRtsCts}, 0xFFFFFFFF, 0xFEC0E017},
        {{cfcDtrDsr}, 0xFFFFFFFF, 0xFEC0D02B},
        {{cfcXonXoff}, 0xFFFFFFFF, 0xFEC0D313},
        {{cfcDtrDsr, cfcRtsCts, cfcXonXoff}, 0xFFFFFFFF, 0xFEC0E32F},
        {{cfcDtrDsr, cfcRtsCts, cfcXonXoff}, 0x0, 0x232F},
        {{}, 0x0, 0x1013},
        {{cfcRtsCts, cfcXonXoff}, 0x3FFC, 0x2317},
        {{cfcDtrDsr, cfcRtsCts}, 0x0, 0x202F},
    };
    ConnectAndForget();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        fake->SetLineState(Dcb{.Flags = c.before});
        comm->SetFlowControls(c.flow);
        const Dcb set = fake->StatesSet().back();
        EXPECT_EQ(set.Flags, c.after);
        // The XON and XOFF characters are written whatever the chosen set is, so they are compared
        // in the cases without cfcXonXoff too.
        EXPECT_EQ(set.XonChar, 0x11);
        EXPECT_EQ(set.XoffChar, 0x13);
    }
}

// The XOFF limit is the input queue size minus the receive notify size, cut to 16 bits without
// clamping. 4096 - 5000 is -904, which becomes 65536 - 904 = 64632; 100 - 70000 is -69900, which
// becomes 61172. A notify size of -1 adds one and gives 4097.
TEST_F(CommOnFake, NotifySizesBecomeLimitsIn16Bits) {
    struct Case {
        std::uint16_t inQueue;
        std::int32_t receiveNotify;
        std::uint16_t xoffLim;
    };
    const std::vector<Case> cases = {
        {4096, 3072, 1024}, {4096, 5000, 64632}, {100, 70000, 61172},
        {0, 1, 65535},      {4096, -1, 4097},
    };
    ConnectAndForget();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiveNotify);
        // The queue size has to be set first, because the limit is worked out from it when the
        // notify size is set.
        comm->SetInQueueSize(c.inQueue);
        comm->SetReceiveNotifySize(c.receiveNotify);
        EXPECT_EQ(fake->StatesSet().back().XoffLim, c.xoffLim);
    }
    // The XON limit takes the low 16 bits of the notify size directly: 70000 - 65536 is 4464, and
    // -1 becomes 65535.
    for (const auto& [sendNotify, xonLim] :
         {std::pair{1024, 1024}, std::pair{70000, 4464}, std::pair{-1, 65535}}) {
        comm->SetSendNotifySize(sendNotify);
        EXPECT_EQ(fake->StatesSet().back().XonLim, xonLim);
    }
}

// -1 stands for the user-defined rate, and BaudRate() keeps returning -1 rather than the rate in
// use. The real number is looked up when the rate is applied, either by SetBaudRate(-1) or by a
// connect.
TEST_F(CommOnFake, BaudRateMinusOneUsesTheUserDefinedRateWhenApplied) {
    comm->SetBaudRateUserDefined(14400);
    ConnectAndForget();
    comm->SetBaudRate(-1);
    EXPECT_EQ(comm->BaudRate(), -1);
    EXPECT_EQ(fake->StatesSet().back().BaudRate, 14400u);

    fake->ClearCalls();
    // Changing the user-defined rate on an open port only stores it: the line stays at 14400 until
    // SetBaudRate(-1) is called again.
    comm->SetBaudRateUserDefined(250000);
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(fake->LineState().BaudRate, 14400u);
    comm->SetBaudRate(-1);
    EXPECT_EQ(fake->StatesSet().back().BaudRate, 250000u);

    comm->Disconnect();
    comm->SetBaudRateUserDefined(300);
    // The stored rate is still -1 after the disconnect, so the open applies the new user-defined
    // value of 300.
    comm->Connect();
    EXPECT_EQ(fake->StatesSet().back().BaudRate, 300u);
}

// Each event has the bit of its position in the enumeration, so evTxempty and evCts give 0x4 + 0x8
// = 0xC, and all ten give 0x3FF.
TEST_F(CommOnFake, EventMaskMapsOrdinalsToBits) {
    const std::vector<std::pair<TCommEventMask, std::uint32_t>> cases = {
        {{}, 0x0},
        {{evRxchar}, 0x1},
        {{evTxempty, evCts}, 0xC},
        {{evRlsd, evBreak, evErr}, 0xE0},
        {{evRing, evPerr}, 0x300},
        {{evRxchar, evRxflag, evTxempty, evCts, evDsr, evRlsd, evBreak, evErr, evRing, evPerr},
         0x3FF},
    };
    for (const auto& [mask, bits] : cases) {
        SCOPED_TRACE(bits);
        comm->SetEventMask(mask);
        comm->Connect();
        const std::vector<std::string> calls = fake->Calls();
        // The mask steps are the last four calls of an open. The second SetMask adds the receive
        // bit, so an empty mask still ends as 1, while a mask that already has evRxchar is set
        // twice to the same value. The calls are held in a local copy because both iterators must
        // come from one vector.
        EXPECT_THAT(std::vector(calls.end() - 4, calls.end()),
                    ElementsAre("SetMask " + std::to_string(bits), "GetMask",
                                "SetMask " + std::to_string(bits | 1), "Escape SetDtr"));
        comm->Disconnect();
        fake->ClearCalls();
    }
}

// On an open port the mask is set exactly as given, 1 + 8 = 9, in a single call without the
// read-back used by the open. The watch then stops taking events, although the port remains open.
TEST_F(CommOnFake, EventMaskSetWhileOpenReplacesTheMaskAndEndsTheWatch) {
    int received = 0;
    comm->OnCommReceive = [&](TComm*, std::uint16_t) {
        ++received;
    };
    // With five bytes reported as waiting, a receive event would lead to a call of the handler.
    // The zero count below therefore comes from the ended watch and not from an empty queue.
    fake->SetStatus({.InQueue = 5, .OutQueue = 0});
    ConnectAndWatch();
    comm->SetEventMask({evRxchar, evCts});
    EXPECT_THAT(fake->Calls(), ElementsAre("SetMask 9"));
    fake->PushEvent(0x1);
    RunEventsFor(100ms);
    EXPECT_EQ(fake->EventsTaken(), 0);
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(comm->IsOpen());
}

// Only bit 0x20 decides: 0xB0 contains it, whereas 0xD0 has its neighbours on both sides without
// it. If the status cannot be read the answer is false, even though the bit is set at that moment.
TEST_F(CommOnFake, DsrStateReadsTheModemStatus) {
    ConnectAndForget();
    for (const auto& [status, on] : {std::pair{0x20u, true}, std::pair{0xB0u, true},
                                     std::pair{0x10u, false}, std::pair{0xD0u, false}}) {
        fake->SetModemStatus(status);
        EXPECT_EQ(comm->DsrState(), on) << status;
    }
    fake->FailOn("GetModemStatus");
    fake->SetModemStatus(0x20);
    EXPECT_FALSE(comm->DsrState());
}

// Connects with all three handlers installed, each of which appends a line of text to seen. One
// list for all of them shows both which handler ran and how often.
class DispatchOnFake : public CommOnFake {
protected:
    void SetUp() override {
        // The two counts differ so that the text reveals which one was passed: 5 belongs to
        // receive and 9 to transmit.
        fake->SetStatus({.InQueue = 5, .OutQueue = 9});
        comm->OnCommReceive = [this](TComm* sender, std::uint16_t size) {
            EXPECT_EQ(sender, comm.get());
            seen.push_back("receive " + std::to_string(size));
        };
        comm->OnCommTransmit = [this](TComm*, std::uint16_t size) {
            seen.push_back("transmit " + std::to_string(size));
        };
        comm->OnCommEvent = [this](TComm*, TCommEventMask mask) {
            seen.push_back("event " + std::to_string(mask.ToBits()));
        };
        ConnectAndForget();
    }

    // Reports word as the next line event and returns what the notification did.
    std::vector<std::string> Notify(std::uint32_t word) {
        seen.clear();
        // Events are counted over the life of the platform, so the count from before the push is
        // needed to recognize this one.
        const int taken = fake->EventsTaken();
        fake->PushEvent(word);
        EXPECT_TRUE(RunEventsUntil([&] { return !seen.empty(); }));
        // Waits on until the watch thread has returned to its wait. It does that only after its
        // hand-off has been handled, so a second notification for the same word would be in seen
        // by now.
        RunEventsUntil([&] { return fake->EventsTaken() > taken && fake->Waiting(); });
        return seen;
    }

    std::vector<std::string> seen;
};

TEST_F(DispatchOnFake, OneNotificationPerWordByTheFirstMatchingRule) {
    // Receive comes first, then transmit, then the general event; a lower rule is dropped when a
    // higher one matches, as in 0x1 | 0x4 | 0x8 | 0x200. The general event carries the remaining
    // bits together: 2 + 16 + 32 + 64 + 128 + 256 = 498.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0x1, "receive 5"},       {0x1 | 0x4 | 0x8 | 0x200, "receive 5"},
        {0x4, "transmit 9"},      {0x4 | 0x10, "transmit 9"},
        {0x8, "event 8"},         {0x2 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100, "event 498"},
        {0x200, "event 0"}, // the printer-error bit is not translated
        {0x8 | 0x200, "event 8"},
    };
    for (const auto& [word, expected] : cases) {
        EXPECT_THAT(Notify(word), ElementsAre(expected)) << word;
    }
}

// The handler's size is 16 bits wide, so 70000 waiting bytes are reported as 70000 - 65536 = 4464.
// A receive event with an empty queue is taken from the platform but calls no handler.
TEST_F(DispatchOnFake, ReceiveReportsTheLow16BitsOfTheQueueAndNothingWhenEmpty) {
    fake->SetStatus({.InQueue = 70000, .OutQueue = 0});
    EXPECT_THAT(Notify(0x1), ElementsAre("receive 4464"));

    fake->SetStatus({.InQueue = 0, .OutQueue = 0});
    fake->PushEvent(0x1);
    // No handler call can be waited for here, so the test waits for the second event to be taken
    // and the watch to be waiting again. The short run after that gives a stray notification time
    // to arrive.
    EXPECT_TRUE(RunEventsUntil([&] { return fake->EventsTaken() == 2 && fake->Waiting(); }));
    RunEventsFor(50ms);
    EXPECT_THAT(seen, ElementsAre("receive 4464"));
}

// A word of 0 is the sign for the watch loop to stop. The receive event queued behind it is never
// taken, hence a count of 1, and the port itself stays open.
TEST_F(DispatchOnFake, AnEmptyWordEndsTheWatchLoop) {
    fake->PushEvent(0);
    fake->PushEvent(0x1);
    RunEventsFor(100ms);
    EXPECT_EQ(fake->EventsTaken(), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(comm->IsOpen());
}

// That something does not happen can only be watched for a while: each handler gives a watch
// thread that did not wait for it 100 ms to show it, by waiting for line events again.
TEST_F(DispatchOnFake, TheWatchWaitsUntilEachNotificationIsHandled) {
    std::vector<int> takenDuringHandler;
    std::vector<bool> waitingDuringHandler;
    comm->OnCommReceive = [&](TComm*, std::uint16_t) {
        waitingDuringHandler.push_back(fake->AwaitWaiting(100ms));
        takenDuringHandler.push_back(fake->EventsTaken());
    };
    fake->PushEvent(0x1);
    fake->PushEvent(0x1);
    EXPECT_TRUE(RunEventsUntil([&] { return takenDuringHandler.size() == 2; }));
    // The counts 1 and 2 show that the second event, although queued from the start, was still
    // untouched while the first handler ran.
    EXPECT_THAT(takenDuringHandler, ElementsAre(1, 2));
    EXPECT_THAT(waitingDuringHandler, ElementsAre(false, false));
}

// The exception stops at the notification: it never unwinds through Qt's event dispatch (which
// would carry it out of processEvents here).
TEST_F(DispatchOnFake, AThrowingHandlerIsReportedAndTheWatchGoesOn) {
    int calls = 0;
    comm->OnCommReceive = [&](TComm*, std::uint16_t) {
        // Only the first call throws, so the second one shows that the watch survived and the
        // error list has not grown.
        if (++calls == 1) {
            throw ECommError(kTooLongMessage);
        }
    };
    std::vector<std::string> errors;
    comm->OnHandlerError = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            errors.emplace_back(caught.what());
        }
    };
    fake->PushEvent(0x1);
    EXPECT_TRUE(RunEventsUntil([&] { return calls == 1; }));
    EXPECT_THAT(errors, ElementsAre(kTooLongMessage));
    fake->PushEvent(0x1);
    EXPECT_TRUE(RunEventsUntil([&] { return calls == 2; }));
    EXPECT_THAT(errors, ElementsAre(kTooLongMessage)) << "the second handler ran without error";
}

// Without OnHandlerError, what escapes a handler is a warning under the running program's name.
std::vector<std::string> warnings;

// Qt takes a plain function as message handler, which cannot capture anything; that is why the
// list it fills lives outside the test. Messages of other kinds are dropped while it is installed.
void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) {
        warnings.push_back(message.toStdString());
    }
}

TEST_F(DispatchOnFake, WithoutAnErrorHandlerTheWarningNamesTheProgram) {
    const QString before = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName("nr-fwupdate-cli");
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    bool thrown = false;
    comm->OnCommReceive = [&](TComm*, std::uint16_t) {
        thrown = true;
        throw ECommError(kTooLongMessage);
    };
    fake->PushEvent(0x1);
    EXPECT_TRUE(RunEventsUntil([&] { return thrown; }));
    // The flag is set before the throw, so the warning may still be on its way when the wait above
    // ends.
    RunEventsFor(50ms);
    // The handler and the program name are global to the process. They are put back before the
    // comparison so that later tests and their messages are not affected.
    qInstallMessageHandler(previous);
    QCoreApplication::setApplicationName(before);
    EXPECT_THAT(warnings, ElementsAre("nr-fwupdate-cli: a port notification failed: " +
                                      std::string(kTooLongMessage)));
}

// The watch thread is waiting for this very handler to return. A Disconnect that waited for the
// thread to finish would make the two wait for each other, so the port has to close without that.
TEST_F(DispatchOnFake, DisconnectInsideAHandlerClosesWithoutWaiting) {
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t) {
        sender->Disconnect();
        seen.emplace_back(sender->IsOpen() ? "open" : "closed");
    };
    fake->PushEvent(0x1);
    EXPECT_TRUE(RunEventsUntil([&] { return !seen.empty(); }, 2s));
    EXPECT_THAT(seen, ElementsAre("closed"));
    EXPECT_FALSE(fake->IsOpen());

    // A new connection gets a watch thread of its own.
    comm->OnCommReceive = [&](TComm*, std::uint16_t size) {
        seen.push_back("receive " + std::to_string(size));
    };
    ConnectAndForget();
    fake->PushEvent(0x1);
    // The list already holds "closed", so the size of 2 marks the first notification of the new
    // connection.
    EXPECT_TRUE(RunEventsUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), "receive 5");
}

// The notification is posted but not yet handled when the port closes. Disconnect must not wait
// for it, which the time limit shows, and when it is delivered later it must reach no handler.
TEST_F(DispatchOnFake, DisconnectWhileAHandOffIsPendingDropsIt) {
    HeldNotifications held(comm.get());
    fake->PushEvent(0x1);
    // Posted and held back: the watch thread waits for it to be handled.
    ASSERT_TRUE(RunEventsUntil([&] { return held.Held() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    comm->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    held.Release();
    EXPECT_TRUE(RunEventsUntil([&] { return held.Delivered() == 1; }));
    EXPECT_TRUE(seen.empty());
}

// Here the port is open again when the old notification arrives, so being open is not enough to
// accept it: a notification counts only for the connection that posted it.
TEST_F(DispatchOnFake, ANotificationOfAClosedConnectionDoesNotReachANewOne) {
    HeldNotifications held(comm.get());
    fake->PushEvent(0x1);
    ASSERT_TRUE(RunEventsUntil([&] { return held.Held() == 1; }));
    comm->Disconnect();
    comm->Connect();
    held.Release();
    EXPECT_TRUE(RunEventsUntil([&] { return held.Delivered() == 1; }));
    EXPECT_TRUE(seen.empty());
}

TEST_F(CommOnFake, DisconnectAndDestructionCloseInOrder) {
    // The mask is cleared before the port is closed, and the events are released last, after the
    // port that used them. The close runs while the watch thread is in its wait.
    const std::vector<std::string> closing = {"SetMask 0", "Escape ClrDtr",  "Purge 10",
                                              "Close",     "CloseEvent 100", "CloseEvent 101"};
    ConnectAndWatch();
    comm->Disconnect();
    EXPECT_THAT(fake->Calls(), ElementsAreArray(closing));
    EXPECT_FALSE(comm->IsOpen());
    fake->ClearCalls();
    // Closing a closed port does nothing at all, so the event handles are not released twice.
    comm->Disconnect();
    EXPECT_TRUE(fake->Calls().empty());

    fake = std::make_shared<RecordingPlatform>();
    comm = std::make_unique<TComm>(nullptr, fake);
    ConnectAndWatch();
    // The destructor runs the same sequence as Disconnect, so an owner may drop an open component
    // without closing it first.
    comm.reset();
    EXPECT_THAT(fake->Calls(), ElementsAreArray(closing));
}

// A close waits for the last bytes to go out, as long as the device takes them: the owner's
// OnCloseWait keeps its window painting meanwhile, and finds the port closed.
TEST_F(CommOnFake, DisconnectCallsOnCloseWaitWhileTheLastBytesGoOut) {
    ConnectAndWatch();
    int waits = 0;
    // Starts as true so that the false expected below can only come from the callback.
    bool openMeanwhile = true;
    comm->OnCloseWait = [&] {
        ++waits;
        openMeanwhile = comm->IsOpen();
    };
    comm->Disconnect();
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(openMeanwhile);
}

TEST_F(CommOnFake, ReadsAndWritesNeedAnOpenPort) {
    char buffer[4] = {};
    for (const auto& io : std::vector<std::function<void()>>{[&] { comm->WriteBuf("abc", 3); },
                                                             [&] { comm->ReadBuf(buffer, 4); },
                                                             [&] {
                                                                 comm->WriteText("abc");
                                                             }}) {
        try {
            // A closed port raises the general ECommError with its own message, not the I/O error.
            // The more derived type has to be caught first, or the general catch would take both
            // and hide the difference.
            io();
            ADD_FAILURE() << "no exception";
        } catch (const ECommReadWriteError&) {
            ADD_FAILURE() << "wrong exception";
        } catch (const ECommError& error) {
            EXPECT_STREQ(error.what(), kNotStartedMessage);
        }
    }
    EXPECT_TRUE(fake->Calls().empty());
}

// Before a write, the component waits until the queue holds no more than its size minus the new
// bytes: 10 - 10 = 0, 10 - 3 = 7 and 10 - 0 = 10. A text of exactly the queue size is accepted,
// and an empty one still passes through both calls.
TEST_F(CommOnFake, WritesUpToOutQueueSizeWaitForRoomFirst) {
    comm->SetOutQueueSize(10);
    ConnectAndForget();
    comm->WriteBuf("0123456789", 10);
    comm->WriteText("abc");
    comm->WriteText("");
    EXPECT_THAT(fake->Calls(), ElementsAre("WaitOutQueue 0", "Write 10", "WaitOutQueue 7",
                                           "Write 3", "WaitOutQueue 10", "Write 0"));
    EXPECT_EQ(fake->Written(), "0123456789abc");

    fake->ClearCalls();
    try {
        // Eleven bytes can never fit a queue of 10, so this is refused before the platform is
        // called.
        comm->WriteText("0123456789X");
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& error) {
        EXPECT_STREQ(error.what(), kTooLongMessage);
    }
    EXPECT_TRUE(fake->Calls().empty());
}

// A write either puts out all bytes or raises. The error code is the errno of the failing step;
// when the count is short but no errno is given, EIO takes its place.
TEST_F(CommOnFake, WritesThatDoNotPutOutEveryByteRaise) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
    };
    const std::vector<Case> cases = {
        {"time ran out part way",
         [&] {
             fake->SetWriteResult({3, ETIMEDOUT});
         },
         ETIMEDOUT},
        {"device gone",
         [&] {
             fake->SetWriteResult({0, EIO});
         },
         EIO},
        {"short without a reason",
         [&] {
             fake->SetWriteResult({3, 0});
         },
         EIO},
        {"no room in time", [&] { fake->FailOn("WaitOutQueue", 1, ETIMEDOUT); }, ETIMEDOUT},
    };
    ConnectAndForget();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            comm->WriteText("abcdef");
            ADD_FAILURE() << "no exception";
        } catch (const ECommReadWriteError& error) {
            EXPECT_EQ(error.ErrorCode, c.code);
            EXPECT_EQ(std::string(error.what()),
                      "入出力エラー ErrorCode = " + std::to_string(c.code));
        }
        // Six bytes without an error is a complete write of "abcdef". It clears the arranged
        // result, so the last case fails through the wait for room alone.
        fake->SetWriteResult({6, 0});
    }
}

// Each step fails once; whether the component raises or goes on, the errno stays available,
// also after later calls that succeed.
TEST_F(CommOnFake, KeepsTheErrnoOfThePlatformCallThatFailedLast) {
    struct Case {
        const char* failing;
        int error;
        std::function<void()> act;
    };
    char buffer[4] = {};
    // The cases run in this order on one component: reading and writing need the open port, then
    // it is closed, and the last case tries to open it again.
    const std::vector<Case> cases = {
        {"SetState", EINVAL,
         [&] {
             comm->SetBaudRate(250000);
         }},
        {"GetModemStatus", ENOTTY,
         [&] {
             comm->DsrState();
         }},
        {"Escape", EPERM,
         [&] {
             comm->Connect();
         }},
        {"Read", EIO,
         [&] {
             comm->ReadBuf(buffer, sizeof buffer);
         }},
        {"WaitOutQueue", ETIMEDOUT,
         [&] {
             comm->WriteText("abc");
         }},
        {"Write", ENXIO,
         [&] {
             comm->WriteText("abc");
         }},
        {"Close", EBADF,
         [&] {
             comm->Disconnect();
         }},
        {"Open", EBUSY,
         [&] {
             comm->Connect();
         }},
    };
    EXPECT_EQ(comm->LastPlatformError(), 0);
    ConnectAndForget();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        fake->FailOn(c.failing, 1, c.error);
        // A read or write error carries the errno itself. An open error carries the step's own
        // negative code instead, so for that one the errno is compared only through
        // LastPlatformError.
        try {
            c.act();
        } catch (const ECommReadWriteError& error) {
            EXPECT_EQ(error.ErrorCode, c.error);
        } catch (const ECommOpenError&) {
        }
        EXPECT_EQ(comm->LastPlatformError(), c.error);
        comm->SetByteSize(cbs8); // calls that succeed keep it
        EXPECT_EQ(comm->LastPlatformError(), c.error);
    }
}

TEST_F(CommOnFake, ReadsReturnWhatArrivedAndRaiseOnFailure) {
    ConnectAndForget();
    fake->AddReadData("hello");
    // Zero-filled and larger than the data, so the five bytes read are followed by a terminator
    // for the string comparison. Fewer bytes than asked for is a normal result of a read, unlike a
    // short write.
    char buffer[16] = {};
    EXPECT_EQ(comm->ReadBuf(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");

    fake->FailOn("Read");
    try {
        comm->ReadBuf(buffer, sizeof buffer);
        ADD_FAILURE() << "no exception";
    } catch (const ECommReadWriteError& error) {
        EXPECT_EQ(error.ErrorCode, EIO);
    }
    // A negative length is reported as an I/O error for both directions, even though the port is
    // open.
    EXPECT_THROW(comm->ReadBuf(buffer, -1), ECommReadWriteError);
    EXPECT_THROW(comm->WriteBuf(buffer, -1), ECommReadWriteError);
}

// Labels are padded on the left to a fixed width, so "   110bps" has three spaces and "256000bps"
// has none. The last entry is the user-defined rate, with the same -1 that SetBaudRate takes.
TEST(BaudTable, NamesEveryRateInNineBytes) {
    ASSERT_EQ(BaudTable.size(), 14u);
    for (const TBaudEntry& entry : BaudTable) {
        EXPECT_EQ(entry.Label.size(), 9u) << entry.Rate;
    }
    EXPECT_EQ(BaudTable[0].Rate, 110);
    EXPECT_EQ(BaudTable[0].Label, "   110bps");
    EXPECT_EQ(BaudTable[7].Rate, 14400);
    EXPECT_EQ(BaudTable[7].Label, " 14400bps");
    EXPECT_EQ(BaudTable[12].Rate, 256000);
    EXPECT_EQ(BaudTable[12].Label, "256000bps");
    // "ﾕｰｻﾞｰ定義" in Shift-JIS.
    EXPECT_EQ(BaudTable[13].Rate, -1);
    // The width is counted in bytes: five half-width characters of one byte and two kanji of two
    // bytes make 9. In UTF-8 the same text would be longer, which is why the bytes are spelled
    // out.
    EXPECT_EQ(BaudTable[13].Label, std::string_view("\xD5\xB0\xBB\xDE\xB0\x92\xE8\x8B\x60"));
}

} // namespace
} // namespace nr::comm
