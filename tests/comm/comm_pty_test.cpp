// TComm and the POSIX serial layer on real pseudo-terminals. The component opens the slave
// through a COM link in a temporary config home; the test plays the device on the master,
// which also reads the line settings that the slave was given (the two share them).

#include "comm/comm.h"
#include "platform/line_rate.h"
#include "test_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace nr::comm {
namespace {

namespace fs = std::filesystem;
using test::RunEventsFor;
using test::RunEventsUntil;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr std::uint8_t kComPort = 7;

int ThreadCount() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// The thread count once watch threads of earlier tests, which end by themselves shortly after
// their port closed, are gone.
int SettledThreadCount() {
    for (int count = ThreadCount();;) {
        std::this_thread::sleep_for(20ms);
        const int now = ThreadCount();
        if (now == count) {
            return now;
        }
        count = now;
    }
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

        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        char slave[128] = {};
        ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
        fs::create_symlink(slave, PortsDir() / ("COM" + std::to_string(kComPort)));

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
        test::TestApplication::TakeErrors();
    }

    fs::path PortsDir() const { return configHome / "nr-fwupdate" / "ports"; }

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
    EXPECT_EQ(platform::ReadLineRate(master), 57600u);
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
         9600, CSTOPB, IXON | IXOFF},
        {"115200 8O1 rts/cts",
         [](TComm& c) {
             c.SetBaudRate(115200);
             c.SetParityBits(cpbOdd);
             c.SetFlowControls({cfcRtsCts});
         },
         115200, CRTSCTS, 0},
        {"1.5 stop bits", [](TComm& c) { c.SetStopBits(csb15); }, 9600, CSTOPB, 0},
        {"non-standard rate", [](TComm& c) { c.SetBaudRate(250000); }, 250000, 0, 0},
        {"user-defined rate",
         [](TComm& c) {
             c.SetBaudRateUserDefined(31250);
             c.SetBaudRate(-1);
         },
         31250, 0, 0},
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
            EXPECT_EQ(platform::ReadLineRate(master), c.rate);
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

TEST_F(CommOnPty, ABurstDuringAHandlerComesInOneLaterNotification) {
    const std::string burst(3000, 'b');
    std::vector<int> sizes;
    std::string received;
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t size) {
        sizes.push_back(size);
        if (sizes.size() == 1) {
            MasterWrite(burst); // arrives while this handler runs, and stays unread
            std::this_thread::sleep_for(100ms);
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

TEST_F(CommOnPty, AWriteNobodyDrainsRaisesAfterTheWriteTimeout) {
    comm->Connect();
    const std::string block(4096, 'z');
    std::size_t accepted = 0;
    try {
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            try {
                comm->WriteBuf(block.data(), 4096);
            } catch (...) {
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_GE(took, 900ms);
                EXPECT_LT(took, 3s);
                throw;
            }
            accepted += block.size();
            ASSERT_LT(accepted, 1u << 20) << "writes never stopped";
        }
    } catch (const ECommReadWriteError& error) {
        EXPECT_EQ(error.ErrorCode, ETIMEDOUT);
    }
    EXPECT_GT(accepted, 0u);
}

TEST_F(CommOnPty, DisconnectInsideAHandlerEndsTheWatchWhenItReturns) {
    const int baseline = SettledThreadCount();
    std::vector<std::string> seen;
    comm->OnCommReceive = [&](TComm* sender, std::uint16_t) {
        sender->Disconnect();
        seen.emplace_back(sender->IsOpen() ? "open" : "closed");
    };
    comm->Connect();
    MasterWrite("x");
    ASSERT_TRUE(RunEventsUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(RunEventsUntil([&] { return ThreadCount() == baseline; }));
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
    comm->Connect();
    MasterWrite("x");
    std::this_thread::sleep_for(100ms); // the watch thread has posted and waits
    const auto start = std::chrono::steady_clock::now();
    comm->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    RunEventsFor(100ms);
    EXPECT_EQ(notified, 0);
}

TEST_F(CommOnPty, ASecondOpenOfTheSamePortIsRefused) {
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
    comm.reset(); // destruction closes the port
    second.Connect();
    EXPECT_TRUE(second.IsOpen());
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

TEST_F(CommOnPty, AVanishedDeviceEndsTheWatchAndLaterWritesRaise) {
    const int baseline = SettledThreadCount();
    int notified = 0;
    comm->OnCommReceive = [&](TComm*, std::uint16_t) {
        ++notified;
    };
    comm->Connect();
    ASSERT_EQ(ThreadCount(), baseline + 1); // the watch thread
    CloseMaster();                          // the device is unplugged
    EXPECT_TRUE(RunEventsUntil([&] { return ThreadCount() == baseline; }, 2s));
    EXPECT_TRUE(comm->IsOpen());
    EXPECT_EQ(notified, 0);
    try {
        comm->WriteText("x");
        ADD_FAILURE() << "no exception";
    } catch (const ECommReadWriteError& error) {
        EXPECT_EQ(error.ErrorCode, EIO);
    }
    char buffer[4];
    EXPECT_THROW(comm->ReadBuf(buffer, sizeof buffer), ECommReadWriteError);
    comm->Disconnect();
    EXPECT_FALSE(comm->IsOpen());
}

} // namespace
} // namespace nr::comm
