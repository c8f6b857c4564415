// Each fault of the simulated device, seen from the tool's side of the line.
#include "sim_test_support.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

namespace nr::sim::testing {
namespace {

// One row of the fault table. The answers to all requests are joined into one string before the
// check runs, so a row with two requests can show an order: err-once gives a refusal and then the
// version, err-always gives two refusals.
struct VersionFaultCase {
    std::string fault;
    int requests;
    // What came back for all requests, and how long the first reply took to arrive whole.
    std::function<void(const std::string& received, double first_reply)> check;
};

TEST_F(SimulatorTest, FaultsShapeTheAnswersToVersionRequests) {
    const std::string version(kVersionReply);
    const std::string err(kErrReply);
    const VersionFaultCase cases[] = {
        {"silent", 1,
         [](const std::string& received, double) {
             EXPECT_EQ(received, "");
         }},
        {"err-always", 2,
         [&](const std::string& received, double) {
             EXPECT_EQ(received, err + err);
         }},
        {"err-once", 2,
         [&](const std::string& received, double) {
             EXPECT_EQ(received, err + version);
         }},
        {"split=15", 1,
         [&](const std::string& received, double first_reply) {
             EXPECT_EQ(received, version);
             // 24 bytes, 15 ms apart.
             EXPECT_GE(first_reply, 23 * 0.015);
         }},
        {"chatter", 1,
         [&](const std::string& received, double) {
             EXPECT_NE(received.find(version), std::string::npos);
             EXPECT_GT(received.size(), version.size() + 10);
             EXPECT_EQ(received.find('\0'), std::string::npos);
         }},
        {"nul", 1,
         [&](const std::string& received, double) {
             EXPECT_NE(received.find(version), std::string::npos);
             EXPECT_NE(received.find('\0'), std::string::npos);
         }},
        {"burst", 1,
         [&](const std::string& received, double) {
             // This has to be an ASSERT: the sizes are unsigned, so with less received than the
             // version reply the subtraction below would wrap to a huge offset and substr would
             // throw.
             ASSERT_GE(received.size(), 64 * 1024 + version.size());
             const std::size_t noise = received.size() - version.size();
             EXPECT_EQ(received.substr(noise), version);
             // The noise must hold none of the words a tool looks for. A stray ">" would also end
             // the ReadUntil in the loop below before the real reply had come.
             for (const char* word : {"Ver", "Err", ">", ":", "LOADER", "PROGRAM"}) {
                 EXPECT_EQ(received.substr(0, noise).find(word), std::string::npos) << word;
             }
         }},
        {"late-reply=300", 1,
         [&](const std::string& received, double first_reply) {
             EXPECT_EQ(received, version);
             EXPECT_GE(first_reply, 0.3);
             EXPECT_LT(first_reply, 1.5);
         }},
    };
    for (const VersionFaultCase& test : cases) {
        SCOPED_TRACE(test.fault);
        Options options = FastOptions();
        // The fault is parsed into the options before Start, and the loop reads the same options
        // again below to choose its timeout.
        ParseFault(test.fault, options.faults);
        Start(options);
        Client client(Link());
        std::string received;
        double first_reply = 0;
        for (int i = 0; i < test.requests; ++i) {
            const auto start = std::chrono::steady_clock::now();
            client.Write(VersionRequest(kPassword));
            // A silent device never sends the prompt, so that case always waits out its full
            // timeout; 300 ms keeps it short. The other faults get 3 s, which leaves room for the
            // burst and the delayed reply.
            received += client.ReadUntil(">", options.faults.silent ? 300ms : 3s);
            // Only the first reply is timed. The clock starts before the request is written, so
            // the time covers the request as well as the answer, which suits the lower bounds in
            // the table.
            if (i == 0) {
                first_reply = SecondsSince(start);
            }
        }
        received += client.ReadFor(100ms); // chatter that follows the last reply
        test.check(received, first_reply);
        // The device records every request it understood, also when the fault keeps the answer
        // back or turns it into a refusal. The count is for this case alone, so the transcript
        // must not carry over events from the case before.
        EXPECT_EQ(Events("command").size(), static_cast<std::size_t>(test.requests));
    }
}

TEST_F(SimulatorTest, LateReplyHoldsBackVersionAnswersWhileTheDeviceReadsOn) {
    Options options = FastOptions();
    ParseFault("late-reply=800", options.faults);
    Start(options);
    Client client(Link());
    const auto start = std::chrono::steady_clock::now();
    client.Write(VersionRequest(kPassword));
    // The second request has a wrong password so that the two delayed answers differ and their
    // order can be checked.
    client.Write(VersionRequest("wrong"));
    EXPECT_EQ(client.ReadFor(200ms), "");
    // The device is not stuck in the delay: an update request is still answered at once.
    client.Write(UpdateRequest("wrong"));
    // The 200 ms already waited and at most 400 ms here make about 600 ms, less than the 800 ms
    // delay, so a refusal arriving now can only belong to the update request.
    EXPECT_EQ(client.ReadUntil(">", 400ms), kErrReply);
    // Then each version request gets its usual answer, in order, when its delay is over.
    EXPECT_EQ(client.ReadUntil(kErrReply, 2s), std::string(kVersionReply) + std::string(kErrReply));
    EXPECT_GE(SecondsSince(start), 0.8);

    const auto scheduled = Events("reply_scheduled");
    // Two events for three requests: the refused update is answered directly and is not scheduled.
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].at("ms"), "800");
    const auto replies = Events("reply");
    // Replies are recorded in the order they go out, not in the order of the requests: the refusal
    // of the update, sent last, comes first.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].at("text"), kErrReply);
    EXPECT_EQ(replies[1].at("text"), kVersionReply);
    EXPECT_EQ(replies[2].at("text"), kErrReply);
}

TEST_F(SimulatorTest, HoldStopsReadingForItsTimeAfterEveryCount) {
    // The same steps run with and without pacing, because the two cases guard against different
    // mistakes: reading on during a hold, and catching up after it.
    struct Case {
        std::string fault;
        bool pace;
        std::size_t every;
        // The least time from one hold to the next, less 5 ms for the stamping of the events.
        double gap;
    };
    const Case cases[] = {
        // Everything waits in the pseudo-terminal: a device that read on while holding would
        // reach the next count at once.
        {"hold=4096:400", false, 4096, 0.4 - 0.005},
        // After each hold, 100 characters take 104 ms at 9600 bit/s: a line that saved up the
        // time it stood still would take them at once.
        {"hold=100:300", true, 100, 0.3 + 0.104 - 0.005},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        Options options = FastOptions();
        options.pace = test.pace;
        ParseFault(test.fault, options.faults);
        Start(options);
        Client client(Link());
        // Enough for exactly three holds, written in one go: 3 * 4096 = 12288 characters in the
        // first case, 300 in the second. Nothing is left over that could move the device towards a
        // fourth.
        client.Write(std::string(3 * test.every, '\n'));
        ASSERT_TRUE(WaitForEvents(
            transcript_, [](const Event& e) { return e.at("event") == "hold"; }, 3, 5s));
        const auto holds = Events("hold");
        ASSERT_EQ(holds.size(), 3u);
        for (std::size_t i = 0; i < holds.size(); ++i) {
            // The recorded count is the running total since the start, not the count since the
            // last hold: 4096, 8192, 12288.
            EXPECT_EQ(holds[i].at("bytes"), std::to_string((i + 1) * test.every));
            EXPECT_EQ(holds[i].at("ms"), std::to_string(options.faults.hold->pause.count()));
            // The first hold has no predecessor to measure from. The stamps are in seconds, so the
            // unpaced case needs a gap of at least 0.395 and the paced one 0.399.
            if (i > 0) {
                const double gap = std::stod(holds[i].at("t")) - std::stod(holds[i - 1].at("t"));
                EXPECT_GE(gap, test.gap);
                EXPECT_LT(gap, test.gap + 1.0); // room for a loaded machine
            }
        }
        // The last hold ends too: the device reads on.
        client.Write(VersionRequest(kPassword));
        // The third hold may have only just begun when the request is written, so the timeout has
        // to cover the rest of that pause as well as the reply.
        EXPECT_EQ(client.ReadUntil(">", 3s), kVersionReply);
    }
}

TEST_F(SimulatorTest, WrongRateGarbageAnswersNoiseWithBytesTheToolCannotRead) {
    Options options = FastOptions();
    ParseFault("wrong-rate-garbage", options.faults);
    Start(options);
    Client client(Link(), {.speed = B57600});
    client.Write(VersionRequest(kPassword));
    const std::string received = client.ReadFor(300ms);
    // Checked first because all_of is true for an empty range: a device that sent nothing would
    // otherwise pass the next check.
    ASSERT_FALSE(received.empty());
    // With the top bit set in every byte, no ASCII text such as a prompt or "Err" can turn up in
    // the answer by chance.
    EXPECT_TRUE(std::all_of(received.begin(), received.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    const auto replies = Events("reply");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].at("garbled"), "true");
    // The request itself reaches the device as noise, so it must answer without having recognised
    // a command.
    EXPECT_TRUE(Events("command").empty());
}

TEST_F(SimulatorTest, NoLoaderNeverAnnouncesTheLoader) {
    Options options = FastOptions();
    ParseFault("no-loader", options.faults);
    Start(options);
    Client client(Link());
    client.Write(UpdateRequest(kPassword));
    EXPECT_EQ(client.ReadFor(300ms), "");
    // The update request is understood and recorded like any other; the fault acts after that,
    // where the loader would start.
    EXPECT_EQ(Events("command").size(), 1u);
    EXPECT_TRUE(Events("loader_started").empty());
}

TEST_F(SimulatorTest, ProgrammingFaultsDelayOrWithholdProgramOrKeepTheVersion) {
    // The three faults act after the image has been taken, so a case says whether PROGRAM comes,
    // how long that takes at least, and which version the device holds afterwards.
    struct Case {
        std::string fault;
        bool answers;
        double at_least;
        std::string version; // after the answer, or the wait for it
    };
    const Case cases[] = {{"no-program", false, 0, "1.00.03"},
                          {"slow-program=400", true, 0.4, "2.01.A0"},
                          {"keep-version", true, 0, "1.00.03"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        Options options = FastOptions();
        ParseFault(test.fault, options.faults);
        Start(options);
        Client client(Link());
        client.Write(UpdateRequest(kPassword));
        // The image may be sent only after this announcement. Without it the rest of the case
        // would measure nothing, hence the ASSERT.
        ASSERT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
        const auto start = std::chrono::steady_clock::now();
        client.Write(ImageBytes(StampedImage("003230314130")));
        // When no answer is expected the whole timeout is spent, so that case waits 600 ms instead
        // of 2 s and then compares with an empty string.
        const std::string received = client.ReadUntil("PROGRAM\r\n", test.answers ? 2s : 600ms);
        EXPECT_EQ(received, test.answers ? "\r\nPROGRAM\r\n" : "");
        EXPECT_GE(SecondsSince(start), test.at_least);
        EXPECT_EQ(Events("image").size(), 1u);
        // Tells no-program from keep-version: both stay at 1.00.03, but with keep-version the
        // programming is still recorded as finished.
        EXPECT_EQ(Events("programming_finished").size(), test.answers ? 1u : 0u);
        EXPECT_EQ(simulator_->GetStatus().version, test.version);
    }
}

TEST_F(SimulatorTest, VanishTakesTheLineAwayInTheMiddleOfTheImage) {
    Options options = FastOptions();
    ParseFault("vanish=2", options.faults);
    Start(options);
    // Resolved while the device is still there: the path of the terminal itself is needed at the
    // end, when the link may no longer lead to it.
    const fs::path slave = fs::read_symlink(Link());
    Client client(Link());
    client.Write(UpdateRequest(kPassword));
    ASSERT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
    // Two records, each ended by a carriage return, to match vanish=2. No end record follows, so
    // the image stays incomplete.
    client.Write("S0030000FC\rS1131000930B7E7C1E4C4B325D87222155DADA39F4\r");

    pollfd hangup{client.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&hangup, 1, 2000), 1);
    EXPECT_NE(hangup.revents & POLLHUP, 0);
    char byte;
    // After the hang-up a read gives end of file at once, while a write fails with EIO. errno is
    // looked at straight after the write, before another call can change it.
    EXPECT_EQ(::read(client.Fd(), &byte, 1), 0);
    EXPECT_EQ(::write(client.Fd(), "S9", 2), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(fs::exists(slave));
    EXPECT_TRUE(simulator_->WaitUntil([](const Status& s) { return s.ended; }, 1s));
    // Vanishing is a planned end of the run, so the simulator must have ended without reporting an
    // error.
    EXPECT_EQ(simulator_->GetStatus().error, "");
    EXPECT_EQ(Events("vanished").size(), 1u);
    EXPECT_TRUE(Events("image").empty());
}

// The fault "hang-up" takes the line away at its moment, unanswered, as a pulled adapter does:
// the tool's side reads the hang-up, and what came before still arrives.
TEST_F(SimulatorTest, HangUpTakesTheLineAwayAtItsMoment) {
    enum class Before { kNothing, kLoader, kRefusal };
    struct Case {
        const char* faults;
        Before before; // the update request and its LOADER, or a refused version request
        std::string sent;
        std::size_t images;                  // "image" events recorded
        std::chrono::milliseconds notBefore; // after the open
    };
    const Case cases[] = {
        {"hang-up=version", Before::kNothing, VersionRequest(kPassword), 0, 0ms},
        {"hang-up=update", Before::kNothing, UpdateRequest(kPassword), 0, 0ms},
        {"hang-up=end", Before::kLoader, "S0030000FC\r\r", 1, 0ms},
        {"hang-up=resend err-once", Before::kRefusal, VersionRequest(kPassword), 0, 0ms},
        {"hang-up=open+300", Before::kNothing, "", 0, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Options options = FastOptions();
        // A case may name several faults separated by spaces. They are all parsed into the same
        // options, as for "hang-up=resend err-once", where the second fault causes the refusal
        // that makes a resend possible.
        std::istringstream specs(c.faults);
        for (std::string spec; specs >> spec;) {
            ParseFault(spec, options.faults);
        }
        Start(options);
        // Taken before the port is opened, so the time measured below can only be longer than the
        // device's own count from the open, and the 300 ms bound holds.
        const auto opened = std::chrono::steady_clock::now();
        Client client(Link());
        if (c.before == Before::kLoader) {
            client.Write(UpdateRequest(kPassword));
            ASSERT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
        } else if (c.before == Before::kRefusal) {
            // err-once refuses this first request; the same request sent again below is then the
            // resend at which the line goes.
            client.Write(VersionRequest(kPassword));
            ASSERT_EQ(client.ReadUntil(">", 2s), "\r\nErr\r\n>");
        }
        client.Write(c.sent);
        pollfd hangup{client.Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&hangup, 1, 2000), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - opened, c.notBefore);
        EXPECT_NE(hangup.revents & POLLHUP, 0);
        char byte;
        // Bytes still waiting would be read before the end of file, so a result of 0 shows that
        // the last request got no answer.
        EXPECT_EQ(::read(client.Fd(), &byte, 1), 0) << "nothing answered";
        EXPECT_TRUE(simulator_->WaitUntil([](const Status& s) { return s.ended; }, 1s));
        EXPECT_EQ(Events("vanished").size(), 1u);
        // Only the "end" case completes an image: it is recorded before the line goes, but its
        // programming is never reported as finished.
        EXPECT_EQ(Events("image").size(), c.images);
        EXPECT_TRUE(Events("programming_finished").empty());
    }
}

} // namespace
} // namespace nr::sim::testing
