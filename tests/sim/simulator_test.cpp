// The simulated device driven from a plain client on the tool's side of the pseudo-terminal.
#include "firmware/sha256.h"
#include "sim_test_support.h"

#include "sim/pty_port.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace nr::sim::testing {
namespace {

TEST_F(SimulatorTest, AnswersTheVersionRequestAndRecordsItWithoutThePassword) {
    Start();
    Client client(Link());
    client.Write(VersionRequest(kPassword));
    EXPECT_EQ(client.ReadUntil(">", 2s), kVersionReply);
    ASSERT_TRUE(WaitForEvent(transcript_, "reply", 2s));

    const auto commands = Events("command");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].at("kind"), "version");
    EXPECT_EQ(commands[0].at("text"), "****#VER"); // "*", the password as "***", "#VER"
    EXPECT_EQ(commands[0].at("rate"), "9600");
    EXPECT_EQ(commands[0].at("password_ok"), "true");
    const auto replies = Events("reply");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("text"), kVersionReply);
    EXPECT_EQ(replies[0].at("delivered"), "true");
    EXPECT_EQ(replies[0].at("garbled"), "false");
    const auto settings = Events("line_settings");
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].at("rate"), "9600");
    EXPECT_EQ(settings[0].at("data_bits"), "8");
    EXPECT_EQ(settings[0].at("parity"), "none");
    EXPECT_EQ(settings[0].at("stop_bits"), "1");
    EXPECT_EQ(settings[0].at("matches"), "true");
    EXPECT_EQ(Events("port_opened").size(), 1u);

    const std::string text = ReadBytes(transcript_);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    // Control characters are escaped, so that each event stays on one line.
    EXPECT_NE(text.find(R"("text":"\r\nNR-6174:Ver 1.00.03\r\n>")"), std::string::npos);
    for (const Event& event : ReadEvents(transcript_)) {
        EXPECT_TRUE(event.contains("t") && event.contains("event"));
    }
}

TEST_F(SimulatorTest, ReadsCommandsUpToCrSkippingLineFeedsBeforeThem) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    const std::string request = VersionRequest(kPassword);
    const std::string version(kVersionReply);
    const Case cases[] = {
        {{"\n\n\n*nr6174#VER\r"}, version},
        {{"*nr", "6174#V", "ER", "\r\n"}, version},
        {{request + request}, version + version},
        // An LF inside the command makes it one the device does not know: no answer.
        {{"*nr6174#VER\n\r"}, ""},
        {{"nr6174#VER\r"}, ""},
        {{"*nr6174#VERSION\r"}, ""},
        {{"*nr6174#VER"}, ""}, // no CR yet
    };
    Start();
    for (const Case& test : cases) {
        Client client(Link());
        for (const std::string& piece : test.pieces) {
            client.Write(piece);
            std::this_thread::sleep_for(10ms); // so that the device reads each piece apart
        }
        std::string received = client.ReadFor(test.expected.empty() ? 200ms : 0ms);
        while (received.size() < test.expected.size()) {
            const std::string more = client.ReadUntil(">", 2s);
            if (more.empty()) {
                break;
            }
            received += more;
        }
        EXPECT_EQ(received, test.expected) << ::testing::PrintToString(test.pieces);
    }
}

TEST_F(SimulatorTest, TakesEverythingUpToTheLastHashAsThePassword) {
    Options options = FastOptions();
    options.password = "a#b*c";
    Start(options);
    Client client(Link());
    client.Write("*a#b*c#VER\r\n");
    EXPECT_EQ(client.ReadUntil(">", 2s), kVersionReply);
    client.Write("*a#VER\r\n");
    EXPECT_EQ(client.ReadUntil(">", 2s), kErrReply);
}

// A pseudo-terminal always carries 8 data bits without parity (the kernel forces them), so
// the rate and the stop bits are what a client can get wrong.
TEST_F(SimulatorTest, OtherLineSettingsAreNoiseThatGetsNoAnswer) {
    struct Case {
        Format format;
        std::string rate, stopBits;
    };
    const Case cases[] = {
        {{.speed = B57600}, "57600", "1"},
        {{.speed = B38400}, "38400", "1"},
        {{.speed = B4800}, "4800", "1"},
        {{.twoStopBits = true}, "9600", "2"},
    };
    Start();
    const std::string request = VersionRequest(kPassword);
    std::size_t garbled_before = 0;
    for (const Case& test : cases) {
        Client client(Link(), test.format);
        client.Write(request);
        EXPECT_EQ(client.ReadFor(250ms), "") << test.rate << " " << test.stopBits;

        std::size_t garbled = 0;
        for (const Event& event : Events("garbled")) {
            garbled += std::stoul(event.at("bytes"));
        }
        EXPECT_EQ(garbled - garbled_before, request.size());
        garbled_before = garbled;
        const Event seen = Events("line_settings").back();
        EXPECT_EQ(seen.at("rate"), test.rate);
        EXPECT_EQ(seen.at("data_bits"), "8");
        EXPECT_EQ(seen.at("parity"), "none");
        EXPECT_EQ(seen.at("stop_bits"), test.stopBits);
        EXPECT_EQ(seen.at("matches"), "false");

        // Back on the device's settings, the same request is understood.
        client.SetFormat({});
        client.Write(request);
        EXPECT_EQ(client.ReadUntil(">", 2s), kVersionReply);
    }
    EXPECT_EQ(Events("command").size(), std::size(cases));
}

TEST_F(SimulatorTest, RefusesAWrongPasswordAndNeverRecordsIt) {
    Start();
    Client client(Link());
    client.Write(VersionRequest("Zq7x"));
    EXPECT_EQ(client.ReadUntil(">", 2s), kErrReply);
    client.Write(UpdateRequest("Zq7x"));
    EXPECT_EQ(client.ReadUntil(">", 2s), kErrReply);
    EXPECT_EQ(client.ReadFor(200ms), ""); // no loader
    const auto commands = Events("command");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].at("kind"), "update");
    EXPECT_EQ(commands[1].at("text"), "****#UPDATE");
    for (const Event& command : commands) {
        EXPECT_EQ(command.at("password_ok"), "false");
    }
    EXPECT_EQ(ReadBytes(transcript_).find("Zq7x"), std::string::npos);
}

TEST_F(SimulatorTest, ProgramsAnImageAndThenReportsTheVersionStampedInIt) {
    Start();
    Client client(Link());
    const std::vector<std::string> image = StampedImage("003230314130"); // 2.01.A0
    const std::string sent = ImageBytes(image);
    client.Write(UpdateRequest(kPassword));
    EXPECT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
    client.Write(sent);
    EXPECT_EQ(client.ReadUntil("PROGRAM\r\n", 2s), "\r\nPROGRAM\r\n");

    const auto images = Events("image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].at("lines"), std::to_string(image.size()));
    EXPECT_EQ(images[0].at("bytes"), std::to_string(sent.size()));
    EXPECT_EQ(images[0].at("sha256"), firmware::Sha256::HexOf(sent));
    // The first image byte is marked once, between the loader's start and the end mark.
    std::vector<std::string> upload;
    for (const Event& event : ReadEvents(transcript_)) {
        const std::string& name = event.at("event");
        if (name == "loader_started" || name == "image_started" || name == "image") {
            upload.push_back(name);
        }
    }
    EXPECT_EQ(upload, (std::vector<std::string>{"loader_started", "image_started", "image"}));
    const auto changes = Events("version_changed");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].at("from"), "1.00.03");
    EXPECT_EQ(changes[0].at("to"), "2.01.A0");
    EXPECT_EQ(Events("programming_started").size(), 1u);
    EXPECT_TRUE(simulator_->WaitUntil([](const Status& s) { return s.programmed == 1; }, 1s));
    EXPECT_EQ(simulator_->GetStatus().version, "2.01.A0");

    client.Write(VersionRequest(kPassword));
    EXPECT_EQ(client.ReadUntil(">", 2s), "\r\nNR-6174:Ver 2.01.A0\r\n>");

    // An image without a stamp is programmed too, and leaves the version as it was.
    client.Write(UpdateRequest(kPassword));
    EXPECT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
    client.Write(ImageBytes({"S00600004844521B", "S9030000FC"}));
    EXPECT_EQ(client.ReadUntil("PROGRAM\r\n", 2s), "\r\nPROGRAM\r\n");
    EXPECT_TRUE(simulator_->WaitUntil([](const Status& s) { return s.programmed == 2; }, 1s));
    EXPECT_EQ(simulator_->GetStatus().version, "2.01.A0");
    EXPECT_EQ(Events("version_changed").size(), 1u);
    EXPECT_EQ(ReadBytes(transcript_).find(kPassword), std::string::npos);
}

// Heap memory in use by this process, small blocks and mapped ones.
long long HeapInUse() {
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<long long>(heap.uordblks + heap.hblkhd);
}

// A line that never ends is kept only up to 64 KiB: the rest up to its CR is dropped, so that
// memory stays flat, and the device goes on with the next line.
TEST_F(SimulatorTest, DropsALineLongerThanItKeepsUpToItsEnd) {
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string endless(8 * 1024 * 1024, 'A');
    for (const bool in_loader : {false, true}) {
        SCOPED_TRACE(in_loader ? "image line" : "command");
        const std::string request = in_loader ? UpdateRequest(kPassword) : "";
        // The fault "hold" records how many bytes the device has read in all: held after
        // everything the client sends, for a moment, it marks the last bytes crossing.
        Options options = FastOptions();
        options.faults.hold = Hold{.every = request.size() + endless.size(), .pause = 1ms};
        Start(options);
        Client client(Link());
        if (in_loader) {
            client.Write(request);
            ASSERT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
        }
        const long long heap_before = HeapInUse();
        client.Write(endless);
        ASSERT_TRUE(WaitForEvent(transcript_, "hold", 2s));
        EXPECT_LT(HeapInUse() - heap_before, 1024 * 1024);
        ASSERT_TRUE(WaitForEvent(transcript_, "line_too_long", 2s));
        const Event dropped = Events("line_too_long").at(0);
        EXPECT_EQ(dropped.at("kind"), in_loader ? "image" : "command");
        EXPECT_EQ(dropped.at("limit"), std::to_string(kLimit));

        if (in_loader) {
            const std::string rest = "\r" + ImageBytes(StampedImage("003230314130"));
            client.Write(rest);
            EXPECT_EQ(client.ReadUntil("PROGRAM\r\n", 3s), "\r\nPROGRAM\r\n");
            const auto images = Events("image");
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0].at("lines"), "5"); // the dropped line was taken too
            EXPECT_EQ(images[0].at("sha256"), firmware::Sha256::HexOf(endless + rest));
            EXPECT_EQ(simulator_->GetStatus().version, "2.01.A0");
        } else {
            // A line of exactly the limit is still kept, and read as a command.
            client.Write("\r" + std::string(kLimit, 'B') + "\r" + VersionRequest(kPassword));
            EXPECT_EQ(client.ReadUntil(">", 2s), kVersionReply);
            const auto commands = Events("command");
            ASSERT_EQ(commands.size(), 2u);
            EXPECT_EQ(commands[0].at("bytes"), std::to_string(kLimit));
            EXPECT_EQ(commands[1].at("kind"), "version");
        }
        EXPECT_EQ(Events("line_too_long").size(), 1u);
    }
}

TEST_F(SimulatorTest, AnnouncesTheLoaderAndProgramsNoSoonerThanItsDelays) {
    Options options = FastOptions();
    options.loaderDelay = 200ms;
    options.programTime = 300ms;
    Start(options);
    Client client(Link());
    auto start = std::chrono::steady_clock::now();
    client.Write(UpdateRequest(kPassword));
    EXPECT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
    const double loader = SecondsSince(start);
    EXPECT_GE(loader, 0.2);
    EXPECT_LT(loader, 0.6);

    client.Write(ImageBytes(StampedImage("003130322020")));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadUntil("PROGRAM\r\n", 2s), "\r\nPROGRAM\r\n");
    const double programming = SecondsSince(start);
    EXPECT_GE(programming, 0.3);
    EXPECT_LT(programming, 0.7);
}

TEST_F(SimulatorTest, PacedLineTakesTheTimeItsCharactersNeed) {
    Options options = FastOptions();
    options.pace = true;
    Start(options);
    Client client(Link());
    // 960 characters of 10 bits at 9600 bit/s: one second of line time. Line feeds before a
    // command are skipped, so the request at the end is answered once all have crossed.
    const std::string request = "*nr6174#VER\r";
    const std::string bytes = std::string(960 - request.size(), '\n') + request;
    const auto start = std::chrono::steady_clock::now();
    client.Write(bytes);
    EXPECT_EQ(client.ReadUntil(">", 3s), kVersionReply);
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LE(elapsed, 1.3);
}

TEST_F(SimulatorTest, PacedLinePushesBackOnAWriterThatIsFasterThanTheLine) {
    Options options = FastOptions();
    options.pace = true;
    Start(options);
    Client client(Link());
    const std::string flood(64 * 1024, '\n');
    const std::size_t written = client.WriteWhatFits(flood);
    // The pseudo-terminal holds a few kilobytes; the device takes about one a second.
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, flood.size() / 2);
}

TEST_F(SimulatorTest, FollowsTheToolOpeningAndClosingThePortAgainAndAgain) {
    Start();
    constexpr int kCycles = 20;
    for (int i = 0; i < kCycles; ++i) {
        Client client(Link());
    }
    ASSERT_TRUE(WaitForEvents(
        transcript_, [](const Event& e) { return e.at("event") == "port_closed"; }, kCycles, 2s));
    EXPECT_EQ(Events("port_opened").size(), static_cast<std::size_t>(kCycles));
    EXPECT_TRUE(simulator_->WaitUntil([](const Status& s) { return !s.portOpen; }, 1s));

    // The exclusive mode the client set ended with its close, as on a serial port.
    const int probe = ::open(Link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(probe);

    Client client(Link());
    EXPECT_TRUE(simulator_->WaitUntil([](const Status& s) { return s.portOpen; }, 1s));
    client.Write(VersionRequest(kPassword));
    EXPECT_EQ(client.ReadUntil(">", 2s), kVersionReply);
    EXPECT_EQ(simulator_->GetStatus().opens, kCycles + 2);
}

// Another process that has the line open shows in /proc, and the tool refuses such a line: the
// simulator keeps none of its own. While the port is closed its master only reports a hang-up,
// which the device must not spin on, paced or not.
TEST_F(SimulatorTest, HoldsNoDescriptorOfThePortAndRestsWhileItIsClosed) {
    for (const bool pace : {false, true}) {
        SCOPED_TRACE(pace ? "paced" : "unpaced");
        Options options = FastOptions();
        options.pace = pace;
        Start(options);
        const fs::path slave = fs::read_symlink(Link());
        EXPECT_EQ(DescriptorsOn(slave), 0);
        {
            Client client(Link());
            EXPECT_EQ(DescriptorsOn(slave), 1) << "the client's";
            // Closed at once: what was written before still crosses the line (paced, it takes
            // 220 ms).
            client.Write(std::string(200, '\n') + VersionRequest(kPassword));
        }
        ASSERT_TRUE(WaitForEvent(transcript_, "reply", 2s));
        if (pace) { // the request crossed after the close: its answer is lost
            EXPECT_EQ(Events("reply").front().at("delivered"), "false");
        }
        EXPECT_EQ(DescriptorsOn(slave), 0);

        const auto cpu_before = ProcessCpuTime();
        std::this_thread::sleep_for(500ms); // the closed port's idle time, in which CPU is measured
        EXPECT_LT(ProcessCpuTime() - cpu_before, 100ms);
        EXPECT_EQ(Events("error").size(), 0u);

        Client client(Link());
        client.Write(VersionRequest(kPassword));
        EXPECT_EQ(client.ReadUntil(">", 2s), kVersionReply);
    }
}

TEST_F(SimulatorTest, AReopenedPortHoldsNothingLeftFromBefore) {
    Start();
    {
        Client client(Link());
        client.Write(VersionRequest(kPassword));
        ASSERT_TRUE(WaitForEvent(transcript_, "reply", 2s));
    } // closed without reading the reply
    ASSERT_TRUE(WaitForEvent(transcript_, "port_closed", 2s));
    Client client(Link());
    EXPECT_EQ(client.ReadFor(150ms), "");
}

TEST_F(SimulatorTest, WhatTheDeviceSendsWhileThePortIsClosedIsLost) {
    Options options = FastOptions();
    options.loaderDelay = 150ms;
    Start(options);
    {
        Client client(Link());
        client.Write(UpdateRequest(kPassword));
        ASSERT_TRUE(WaitForEvent(transcript_, "command", 2s));
    }
    ASSERT_TRUE(WaitForEvent(transcript_, "reply", 2s));
    const Event reply = Events("reply").front();
    EXPECT_EQ(reply.at("text"), "\r\nLOADER\r\n");
    EXPECT_EQ(reply.at("delivered"), "false");
    Client client(Link());
    EXPECT_EQ(client.ReadFor(100ms), "");
}

// The tool puts back at its close the settings it found on the port. What the device sends
// before it has seen that close must not come back to it as an echo of the pseudo-terminal,
// which the device would read as commands from the tool.
TEST(PtyPort, EchoesNothingBackAfterTheToolPutsTheSettingsItFoundBack) {
    TempDir dir;
    PtyPort port(dir.path() / "COM1");
    {
        const base::UniqueFd tool(::open(port.Link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(tool.Valid());
        termios found{};
        ASSERT_EQ(::tcgetattr(tool.Get(), &found), 0);
        termios raw = found;
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(tool.Get(), TCSANOW, &raw), 0);
        ASSERT_EQ(::tcsetattr(tool.Get(), TCSANOW, &found), 0);
    }
    const std::string sent = "\r\nErr\r\n>\r\n[diag] temp 23C\r\n";
    ASSERT_EQ(::write(port.Master(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    pollfd master{port.Master(), POLLIN, 0};
    ::poll(&master, 1, 200);
    std::array<char, 256> back{};
    const ssize_t read = ::read(port.Master(), back.data(), back.size());
    EXPECT_LE(read, 0) << std::string(back.data(),
                                      static_cast<std::size_t>(std::max<ssize_t>(read, 0)));
}

TEST_F(SimulatorTest, StopUnplugsTheDevice) {
    Start();
    const fs::path slave = fs::read_symlink(Link());
    EXPECT_TRUE(fs::exists(slave));
    simulator_->Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
    EXPECT_FALSE(fs::exists(slave));
    EXPECT_TRUE(simulator_->GetStatus().ended);
    simulator_->Stop(); // again: nothing more happens
    EXPECT_EQ(Events("stopped").size(), 1u);
}

TEST(Simulator, MakesItsOwnConfigHomeWhenGivenNoneAndRemovesIt) {
    fs::path home;
    {
        Simulator simulator(Options{});
        home = simulator.ConfigHome();
        EXPECT_EQ(simulator.PortLink(), home / "nr-fwupdate" / "ports" / "COM1");
        EXPECT_TRUE(fs::is_symlink(simulator.PortLink()));
        EXPECT_EQ(fs::read_symlink(simulator.PortLink()).parent_path(), "/dev/pts");
    }
    EXPECT_FALSE(fs::exists(home));
}

TEST(Simulator, ReplacesOnlyADanglingLinkAtItsPlace) {
    TempDir dir;
    const fs::path ports = dir.path() / "nr-fwupdate" / "ports";
    fs::create_directories(ports);
    std::ofstream(dir.path() / "target") << "x";
    fs::create_symlink(dir.path() / "target", ports / "COM1");
    std::ofstream(ports / "COM2") << "a file";
    fs::create_symlink(dir.path() / "gone", ports / "COM3");

    Options options;
    options.configHome = dir.path();
    for (const int com : {1, 2}) {
        options.com = com;
        EXPECT_THROW(Simulator{options}, std::runtime_error) << com;
    }
    EXPECT_EQ(fs::read_symlink(ports / "COM1"), dir.path() / "target");
    EXPECT_EQ(ReadBytes(ports / "COM2"), "a file");

    options.com = 3;
    {
        Simulator simulator(options);
        EXPECT_EQ(fs::read_symlink(ports / "COM3").parent_path(), "/dev/pts");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM3")));
    EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(Simulator, RefusesOptionsThatMakeNoDevice) {
    const std::function<void(Options&)> changes[] = {
        [](Options& o) { o.com = 0; },
        [](Options& o) { o.com = 256; },
        [](Options& o) { o.rate = 0; },
        [](Options& o) { o.password = ""; },
        [](Options& o) { o.password = "pass\r"; },
    };
    for (const auto& change : changes) {
        Options options;
        change(options);
        EXPECT_THROW(Simulator{options}, std::invalid_argument);
    }
}

} // namespace
} // namespace nr::sim::testing
