// TComm and the POSIX serial layer on real pseudo-terminals. The component opens the slave
// through a COM link in a temporary config home; the test plays the device on the master,
// which also reads the line settings that the slave was given (the two share them).

#include "comm/comm.h"
#include "comm/open_cause.h"
#include "platform/line_rate.h"
#include "test_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

namespace nr::comm {
namespace {

namespace fs = std::filesystem;
using test::HeldNotifications;
using test::RunEventsFor;
using test::RunEventsUntil;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr std::uint8_t kComPort = 7;
// The kernel's code for a rate that has no classic code of its own (BOTHER), which the C
// library's header does not name.
constexpr speed_t kOtherRate = 0010000;

// The ids of this process's threads.
// The output rate of a terminal, which must be readable.
std::uint32_t RateOf(int fd) {
    std::uint32_t rate = 0;
    EXPECT_EQ(platform::ReadLineRate(fd, rate), 0);
    return rate;
}

std::set<std::string> Threads() {
    std::set<std::string> threads;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        threads.insert(task.path().filename().string());
    }
    return threads;
}

// The threads that start() started: those there afterwards and not before. Threads of earlier
// tests that end meanwhile do not count.
std::vector<std::string> ThreadsStartedBy(const std::function<void()>& start) {
    const std::set<std::string> before = Threads();
    start();
    std::vector<std::string> started;
    std::ranges::set_difference(Threads(), before, std::back_inserter(started));
    return started;
}

bool Running(const std::string& thread) {
    return Threads().contains(thread);
}

class CommOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nrfw-comm-XXXXXX";
        configHome = ::mkdtemp(pattern);
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            oldConfigHome = old;
        }
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        fs::create_directories(PortsDir());
        OpenMaster();

        comm = std::make_unique<TComm>();
        comm->SetPort(kComPort);
        comm->SetFlowControls({});
    }

    void TearDown() override {
        comm.reset();
        CloseMaster();
        oldConfigHome ? ::setenv("XDG_CONFIG_HOME", oldConfigHome->c_str(), 1)
                      : ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(configHome);
    }

    fs::path PortsDir() const { return configHome / "nr-fwupdate" / "ports"; }

    // A new pseudo-terminal behind the port, as a device plugged in.
    void OpenMaster() {
        CloseMaster();
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        char slave[128] = {};
        ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
        const fs::path link = PortsDir() / ("COM" + std::to_string(kComPort));
        fs::remove(link);
        fs::create_symlink(slave, link);
    }

    void CloseMaster() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }

    void MasterWrite(const std::string& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the device end receives within timeout, up to count bytes.
    std::string MasterRead(std::size_t count, std::chrono::milliseconds timeout = 1s) {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{.fd = master, .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, 10) <= 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(master, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (got > 0) {
                bytes.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return bytes;
    }

    termios LineSettings() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(master, &settings), 0);
        return settings;
    }

    fs::path configHome;
    std::optional<std::string> oldConfigHome;
    int master = -1;
    std::unique_ptr<TComm> comm;
};

TEST_F(CommOnPty, OpensThroughTheComLinkInRawModeAndCloses) {
    comm->SetBaudRate(57600);
    comm->Connect();
    ASSERT_TRUE(comm->IsOpen());
    const termios settings = LineSettings();
    EXPECT_EQ(RateOf(master), 57600u);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 1);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
    comm->Disconnect();
    EXPECT_FALSE(comm->IsOpen());
    comm->Connect(); // the port is free again
    EXPECT_TRUE(comm->IsOpen());
}

// A pseudo-terminal forces its character size to CS8 and drops every parity flag; those are
// covered by the termios mapping tests. Rate, stop bits and flow control stay as set.
TEST_F(CommOnPty, SettingsReachTheLineAtOpenAndWhileOpen) {
    struct Case {
        const char* name;
        std::function<void(TComm&)> set;
        std::uint32_t rate;
        // What plain tcgetattr() says: a rate's classic code, BOTHER for one without.
        speed_t code;
        tcflag_t cflag; // of CSTOPB | CRTSCTS
        tcflag_t iflag; // of IXON | IXOFF
    };
    const std::vector<Case> cases = {
        {"9600 7E2 xon/xoff",
         [](TComm& c) {
             c.SetBaudRate(9600);
             c.SetByteSize(cbs7);
             c.SetParityBits(cpbEven);
             c.SetStopBits(csb2);
             c.SetFlowControls({cfcXonXoff});
         },
         9600, B9600, CSTOPB, IXON | IXOFF},
        {"115200 8O1 rts/cts",
         [](TComm& c) {
             c.SetBaudRate(115200);
             c.SetParityBits(cpbOdd);
             c.SetFlowControls({cfcRtsCts});
         },
         115200, B115200, CRTSCTS, 0},
        {"1.5 stop bits", [](TComm& c) { c.SetStopBits(csb15); }, 9600, B9600, CSTOPB, 0},
        {"38400", [](TComm& c) { c.SetBaudRate(38400); }, 38400, B38400, 0, 0},
        {"57600", [](TComm& c) { c.SetBaudRate(57600); }, 57600, B57600, 0, 0},
        {"non-standard rate", [](TComm& c) { c.SetBaudRate(250000); }, 250000, kOtherRate, 0, 0},
        {"14400", [](TComm& c) { c.SetBaudRate(14400); }, 14400, kOtherRate, 0, 0},
        {"user-defined rate",
         [](TComm& c) {
             c.SetBaudRateUserDefined(31250);
             c.SetBaudRate(-1);
         },
         31250, kOtherRate, 0, 0},
    };
    constexpr tcflag_t kCflags = CSTOPB | CRTSCTS;
    for (const bool whileOpen : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (whileOpen ? " while open" : " at open"));
            comm = std::make_unique<TComm>();
            comm->SetPort(kComPort);
            comm->SetFlowControls({});
            if (whileOpen) {
                comm->Connect();
            }
            c.set(*comm);
            comm->Connect();
            const termios settings = LineSettings();
            EXPECT_EQ(RateOf(master), c.rate);
            EXPECT_EQ(::cfgetospeed(&settings), c.code);
            EXPECT_EQ(::cfgetispeed(&settings), c.code);
            EXPECT_EQ(settings.c_cflag & kCflags, c.cflag) << std::hex << settings.c_cflag;
            EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), c.iflag);
            EXPECT_EQ(settings.c_cc[VSTART], 0x11);
            EXPECT_EQ(settings.c_cc[VSTOP], 0x13);
        }
    }
}

TEST_F(CommOnPty, ReceivedBytesAreNotifiedAndRead) {
    std::string received;
    std::vector<int> sizes;
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t size) {
        sizes.push_back(size);
        std::string buffer(size, '\0');
        buffer.resize(static_cast<std::size_t>(sender->ReadBuf(buffer.data(), size)));
        received += buffer;
    };
    comm->Connect();
    MasterWrite("Ver 1.02\r\n>");
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() == 11; }));
    EXPECT_EQ(received, "Ver 1.02\r\n>");
    EXPECT_THAT(sizes, ElementsAre(11));
}

// What has arrived and not been read is dropped by PurgeInput; what comes after is received, and
// a closed port is left alone.
TEST_F(CommOnPty, PurgedInputIsDroppedAndLaterBytesArrive) {
    std::string received;
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t size) {
        std::string buffer(size, '\0');
        buffer.resize(static_cast<std::size_t>(sender->ReadBuf(buffer.data(), size)));
        received += buffer;
    };
    comm->PurgeInput();
    comm->Connect();
    MasterWrite("Ver 1.00 late\r\n");
    // The bytes reach the port's queue; no notification runs meanwhile.
    std::this_thread::sleep_for(100ms);
    comm->PurgeInput();
    MasterWrite("Ver 1.02\r\n");
    ASSERT_TRUE(RunEventsUntil([&] { return received.size() >= 10; }));
    RunEventsFor(100ms);
    EXPECT_EQ(received, "Ver 1.02\r\n");
}

TEST_F(CommOnPty, ABurstDuringAHandlerComesInOneLaterNotification) {
    const std::string burst(3000, 'b');
    // A descriptor of this process on the line, to see its input queue with.
    const int probe =
        ::open((PortsDir() / ("COM" + std::to_string(kComPort))).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    std::vector<int> sizes;
    std::string received;
    bool burstArrived = false;
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t size) {
        sizes.push_back(size);
        if (sizes.size() == 1) {
            MasterWrite(burst); // arrives while this handler runs, and stays unread
            // Not a notification's business to run events: wait for the bytes in place.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            int queued = 0;
            while (::ioctl(probe, TIOCINQ, &queued) == 0 && queued < 3001 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            burstArrived = queued == 3001;
            return;
        }
        std::string buffer(size, '\0');
        buffer.resize(static_cast<std::size_t>(sender->ReadBuf(buffer.data(), size)));
        received += buffer;
    };
    comm->Connect();
    MasterWrite("a");
    ASSERT_TRUE(RunEventsUntil([&] { return sizes.size() == 2; }));
    RunEventsFor(100ms);
    ::close(probe);
    EXPECT_TRUE(burstArrived);
    EXPECT_THAT(sizes, ElementsAre(1, 3001));
    EXPECT_EQ(received, "a" + burst);
}

TEST_F(CommOnPty, WritesReachTheDevice) {
    comm->Connect();
    comm->WriteText("*1234#VER\r\n");
    EXPECT_EQ(MasterRead(11), "*1234#VER\r\n");
    comm->WriteText("");
    EXPECT_EQ(MasterRead(1, 100ms), "");
}

TEST_F(CommOnPty, WritesOfOutQueueSizeAreAcceptedAndLongerOnesRefused) {
    comm->SetOutQueueSize(4096);
    comm->Connect();
    const std::string block(4096, 'x');
    comm->WriteBuf(block.data(), 4096);
    EXPECT_EQ(MasterRead(4096), block);
    const std::string tooLong(4097, 'y');
    try {
        comm->WriteBuf(tooLong.data(), 4097);
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& error) {
        EXPECT_STREQ(error.what(), kTooLongMessage);
    }
    EXPECT_EQ(MasterRead(1, 100ms), "");
}

// The device sets the pace: a write waits for it, calling the wait hook meanwhile, and gives up
// only after 10 s in which it took nothing. What it took before that reached it.
TEST_F(CommOnPty, AWriteTheDeviceStopsTakingRaisesAfterTenSecondsWithoutProgress) {
    comm->Connect();
    int hookCalls = 0;
    comm->OnWriteWait = [&] {
        ++hookCalls;
    };
    const std::string block(4096, 'z');
    std::size_t accepted = 0;
    try {
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            try {
                comm->WriteBuf(block.data(), 4096);
            } catch (...) {
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_GE(took, 9900ms);
                EXPECT_LT(took, 13s);
                throw;
            }
            accepted += block.size();
            ASSERT_LT(accepted, 1u << 20) << "writes never stopped";
        }
    } catch (const ECommReadWriteError& error) {
        EXPECT_EQ(error.ErrorCode, ETIMEDOUT);
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_GE(hookCalls, 100) << "about every 50 ms of the 10 s";
    // The write that raised may have put out part of its block, never more.
    const std::size_t received = MasterRead(1u << 20, 500ms).size();
    EXPECT_GE(received, accepted);
    EXPECT_LT(received, accepted + block.size());
}

TEST_F(CommOnPty, TheLinesSettingsFromBeforeTheOpenAreBackAfterTheClose) {
    termios before = LineSettings();
    ::cfsetospeed(&before, B4800);
    ::cfsetispeed(&before, B4800);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &before), 0);
    before = LineSettings();
    comm->SetBaudRate(250000);
    comm->Connect();
    comm->SetBaudRate(57600);
    comm->Disconnect();
    const termios after = LineSettings();
    EXPECT_EQ(::cfgetospeed(&after), B4800);
    EXPECT_EQ(RateOf(master), 4800u);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_TRUE(std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(before.c_cc)));
}

TEST_F(CommOnPty, DisconnectInsideAHandlerEndsTheWatchWhenItReturns) {
    std::vector<std::string> seen;
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t) {
        sender->Disconnect();
        seen.emplace_back(sender->IsOpen() ? "open" : "closed");
    };
    const std::vector<std::string> watch = ThreadsStartedBy([&] { comm->Connect(); });
    ASSERT_EQ(watch.size(), 1u);
    MasterWrite("x");
    ASSERT_TRUE(RunEventsUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(RunEventsUntil([&] { return !Running(watch[0]); }));
    MasterWrite("y");
    RunEventsFor(100ms);
    EXPECT_THAT(seen, ElementsAre("closed"));

    comm->OnCommReceive = [&](TComm* sender, std::uint16_t size) {
        std::string buffer(size, '\0');
        sender->ReadBuf(buffer.data(), size);
        seen.push_back(buffer);
    };
    comm->Connect();
    MasterWrite("z");
    ASSERT_TRUE(RunEventsUntil([&] { return seen.size() == 2; }));
    // "y" arrived while the port was closed and was purged at the open.
    EXPECT_EQ(seen.back(), "z");
}

TEST_F(CommOnPty, DisconnectWhileAHandOffIsPendingNeitherWaitsNorNotifies) {
    int notified = 0;
    comm->OnCommReceive = [&](TComm*, std::uint16_t) {
        ++notified;
    };
    HeldNotifications held(comm.get());
    comm->Connect();
    MasterWrite("x");
    // Posted and held back: the watch thread waits for it to be handled.
    ASSERT_TRUE(RunEventsUntil([&] { return held.Held() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    comm->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    held.Release();
    EXPECT_TRUE(RunEventsUntil([&] { return held.Delivered() == 1; }));
    EXPECT_EQ(notified, 0);
}

// The refused open leaves the first one's exclusive hold as it was: as root, TIOCEXCL does not
// stop the second open, only the lock does, and the refused port must not clear the flag.
TEST_F(CommOnPty, ASecondOpenOfTheSamePortIsRefusedAndTheFirstKeepsTheLine) {
    // A descriptor of this process, to read the line's exclusive flag with.
    const fs::path line = PortsDir() / ("COM" + std::to_string(kComPort));
    const int probe = ::open(line.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    comm->Connect();
    TComm second;
    second.SetPort(kComPort);
    try {
        second.Connect();
        ADD_FAILURE() << "no exception";
    } catch (const ECommOpenError& error) {
        EXPECT_EQ(error.ErrorCode, -1);
    }
    EXPECT_FALSE(second.IsOpen());
    int exclusive = 0;
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    comm->WriteText("still mine\r");
    EXPECT_EQ(MasterRead(11), "still mine\r");
    comm.reset(); // destruction closes the port
    ASSERT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port that made the line exclusive gave it back";
    ::close(probe);
    second.Connect();
    EXPECT_TRUE(second.IsOpen());
}

// A terminal program takes no lock; the port is refused while such a process has the line open.
TEST_F(CommOnPty, ALineAnotherProcessHasOpenIsRefusedAndNothingIsWritten) {
    const std::string line = (PortsDir() / ("COM" + std::to_string(kComPort))).string();
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(::posix_spawn_file_actions_addopen(&actions, 0, line.c_str(), O_RDWR | O_NOCTTY, 0),
              0);
    char sleepName[] = "sleep";
    char seconds[] = "60";
    char* const argv[] = {sleepName, seconds, nullptr};
    pid_t holder = 0;
    ASSERT_EQ(::posix_spawnp(&holder, "sleep", &actions, nullptr, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    // The child has the line once its descriptor 0 leads there.
    const fs::path held = fs::path("/proc") / std::to_string(holder) / "fd" / "0";
    ASSERT_TRUE(RunEventsUntil([&] {
        std::error_code error;
        return fs::read_symlink(held, error) == fs::canonical(line);
    }));

    EXPECT_THROW(comm->Connect(), ECommOpenError);
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(MasterRead(1, 200ms), "");

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    comm->Connect();
    EXPECT_TRUE(comm->IsOpen()) << "free again, it opens";
}

// The user's own terminal is never a device: a COM link to the terminal of this program's
// standard error is refused before a byte is written to it or its settings change, and the
// refusal says why, as the window shows it.
TEST_F(CommOnPty, TheProgramsOwnTerminalIsRefusedAndNothingIsWritten) {
    const fs::path line = PortsDir() / ("COM" + std::to_string(kComPort));
    const termios before = LineSettings();
    const int terminal = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const int savedError = ::dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ::dup2(terminal, STDERR_FILENO);
    EXPECT_THROW(comm->Connect(), ECommOpenError);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(terminal);

    EXPECT_FALSE(comm->IsOpen());
    ASSERT_TRUE(comm->LastOpenFailure());
    EXPECT_EQ(comm->LastOpenFailure()->step, platform::OpenStep::kOwnTerminal);
    EXPECT_THAT(OpenCause(*comm->LastOpenFailure()),
                ::testing::HasSubstr("このプログラムを動かしている端末"));
    EXPECT_EQ(MasterRead(1, 200ms), "");
    const termios after = LineSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);

    comm->Connect();
    EXPECT_TRUE(comm->IsOpen()) << "no longer the program's own, it opens";
}

// Close alone ends a wait for line events, however close the two come.
TEST_F(CommOnPty, ClosingThePortEndsAPendingWaitAtOnce) {
    const auto platform = platform::MakePosixPlatform();
    for (int round = 0; round < 500; ++round) {
        const platform::PortHandle port = platform->Open("COM" + std::to_string(kComPort)).handle;
        ASSERT_GE(port, 0);
        ASSERT_TRUE(platform->SetMask(port, platform::ev::kRxChar).Ok());
        auto waited = std::async(std::launch::async, [&] { return platform->WaitEvent(port); });
        std::this_thread::sleep_for(std::chrono::microseconds(round % 8));
        EXPECT_TRUE(platform->Close(port, nullptr).Ok()) << "round " << round;
        ASSERT_EQ(waited.wait_for(2s), std::future_status::ready) << "round " << round;
        // A wait that begins after the close fails on the stale handle; either way it is over.
        EXPECT_EQ(waited.get().value, 0u);
    }
}

// The handle of a closed port names nothing: every operation fails with EBADF and does nothing,
// also when another port has been opened since.
TEST_F(CommOnPty, EveryOperationOnAClosedHandleFailsWithEbadf) {
    const auto platform = platform::MakePosixPlatform();
    const std::string name = "COM" + std::to_string(kComPort);
    const platform::PortHandle port = platform->Open(name).handle;
    ASSERT_GE(port, 0);
    ASSERT_TRUE(platform->Close(port, nullptr).Ok());
    const platform::PortHandle reopened = platform->Open(name).handle;
    ASSERT_GE(reopened, 0);
    ASSERT_NE(reopened, port);

    char byte = 'x';
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"Close",
         [&] {
             return platform->Close(port, nullptr).error;
         }},
        {"SetupQueues",
         [&] {
             return platform->SetupQueues(port, 10, 10).error;
         }},
        {"Purge",
         [&] {
             return platform->Purge(port, platform::purge::kRxClear).error;
         }},
        {"SetTimeouts",
         [&] {
             return platform->SetTimeouts(port, {}).error;
         }},
        {"GetState",
         [&] {
             return platform->GetState(port).error;
         }},
        {"SetState",
         [&] {
             return platform->SetState(port, platform::Dcb{}).error;
         }},
        {"GetMask",
         [&] {
             return platform->GetMask(port).error;
         }},
        {"SetMask",
         [&] {
             return platform->SetMask(port, platform::ev::kRxChar).error;
         }},
        {"WaitEvent",
         [&] {
             return platform->WaitEvent(port).error;
         }},
        {"GetStatus",
         [&] {
             return platform->GetStatus(port).error;
         }},
        {"GetOutQueue",
         [&] {
             return platform->GetOutQueue(port).error;
         }},
        {"WaitOutQueue",
         [&] {
             return platform->WaitOutQueue(port, 0, nullptr).error;
         }},
        {"Read",
         [&] {
             return platform->Read(port, &byte, 1).error;
         }},
        {"Write",
         [&] {
             return platform->Write(port, &byte, 1, nullptr).error;
         }},
        {"Escape",
         [&] {
             return platform->Escape(port, platform::EscapeFunction::SetDtr).error;
         }},
        {"GetModemStatus",
         [&] {
             return platform->GetModemStatus(port).error;
         }},
    };
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(operation(), EBADF) << name;
    }
    EXPECT_EQ(MasterRead(1, 100ms), "");
    EXPECT_TRUE(platform->Close(reopened, nullptr).Ok());
}

// A wait for line events says why it failed: an empty mask, a device that has gone.
TEST_F(CommOnPty, AWaitForLineEventsSaysWhyItFails) {
    const auto platform = platform::MakePosixPlatform();
    const platform::PortHandle port = platform->Open("COM" + std::to_string(kComPort)).handle;
    ASSERT_GE(port, 0);
    EXPECT_EQ(platform->WaitEvent(port).error, EINVAL);
    ASSERT_TRUE(platform->SetMask(port, platform::ev::kRxChar).Ok());
    CloseMaster();
    const platform::Result<std::uint32_t> gone = platform->WaitEvent(port);
    EXPECT_EQ(gone.error, EIO);
    EXPECT_EQ(gone.value, 0u);
    // The close of a line whose other end has gone is not what this case is about.
    [[maybe_unused]] const platform::Status closed = platform->Close(port, nullptr);
}

TEST_F(CommOnPty, PortsWithoutADeviceFailToOpen) {
    fs::create_symlink(configHome / "gone", PortsDir() / "COM8");
    for (const std::uint8_t port : {0, 8, 250}) { // COM250 is /dev/ttyS249: not on this machine
        SCOPED_TRACE(port);
        comm->SetPort(port);
        try {
            comm->Connect();
            ADD_FAILURE() << "no exception";
        } catch (const ECommOpenError& error) {
            EXPECT_EQ(error.ErrorCode, -1);
            EXPECT_STREQ(error.what(), "オープンエラー ErrorCode = -1");
        }
        EXPECT_FALSE(comm->IsOpen());
    }
    comm->SetPort(kComPort);
    comm->Connect();
    EXPECT_TRUE(comm->IsOpen());
}

// A device that vanishes (the master closes, as an unplugged adapter hangs its line up) is told
// once, at once, and closes the port: through the watch when nothing is written, or by the write
// that meets it first and then by nothing more.
TEST_F(CommOnPty, AVanishedDeviceIsReportedOnceAndClosesThePort) {
    struct Case {
        const char* name;
        bool writeFirst; // the main thread writes before it handles any notification
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"while nothing is written", false, {"failed 5"}},
        {"under a write", true, {"write failed 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        comm->OnCommReceive = [&](TComm*, std::uint16_t) {
            seen.push_back("received");
        };
        comm->OnLineFailed = [&](TComm* sender, int error) {
            EXPECT_FALSE(sender->IsOpen()) << "closed before it is told";
            seen.push_back("failed " + std::to_string(error));
        };
        const std::vector<std::string> watch = ThreadsStartedBy([&] { comm->Connect(); });
        ASSERT_EQ(watch.size(), 1u);
        CloseMaster();
        if (c.writeFirst) {
            try {
                comm->WriteText("x");
                ADD_FAILURE() << "no exception";
            } catch (const ECommReadWriteError& error) {
                seen.push_back("write failed " + std::to_string(error.ErrorCode));
            }
        }
        EXPECT_TRUE(RunEventsUntil([&] { return !Running(watch[0]); }, 2s));
        RunEventsFor(100ms);
        EXPECT_EQ(seen, c.seen);
        EXPECT_FALSE(comm->IsOpen());
        EXPECT_THROW(comm->WriteText("x"), ECommError);
        OpenMaster();
    }
}

} // namespace
} // namespace nr::comm
