// The Win32 serial layer on a real COM port: COM20, which tests/platform/win32_peer.py links to a
// pseudo-terminal whose other end it serves as the device. The peer takes one command a line
// from the port and answers it:
//   LINE?            "LINE <rate> <data bits> <N|O|E|M|S> <stop bits>": the line's settings
//   ECHO <n>         reads n bytes and sends them back
//   LATER <ms> <t>   sends t after ms
//   HOLD <ms> <n> <k> reads n bytes of 0x80..0xFF counting up in k parts, each after ms without
//                    reading (a byte that is no such byte ends them early), and answers
//                    "GOT <count> <ok|bad>"
//   IDLE <ms>        answers "CPU <ms>" after ms: the processor time the Wine processes used
//   HANGUP <ms>      closes its end after ms: the line is gone; then links COM20 to a new one

#include "platform/serial.h"
#include "platform/trace.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>

namespace nr::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kPort = "COM20";
constexpr milliseconds kAnswerTime{3000};

// The port opened through the platform, closed at the end.
class OpenPort {
public:
    explicit OpenPort(SerialPlatform& platform) : platform_(platform) {
        const OpenResult opened = platform.Open(kPort);
        handle_ = opened.handle;
        error_ = opened.failure.error;
    }
    // Takes over a port opened already.
    OpenPort(SerialPlatform& platform, PortHandle handle) : platform_(platform), handle_(handle) {}
    ~OpenPort() {
        // A test that failed leaves the port as it can; the result was checked where it counts.
        [[maybe_unused]] const Status closed = Close();
    }
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;

    PortHandle Handle() const { return handle_; }
    int Error() const { return error_; }
    bool Ok() const { return handle_ != kInvalidHandle; }

    Status Close() {
        if (handle_ == kInvalidHandle) {
            return {};
        }
        const Status closed = platform_.Close(handle_, {});
        handle_ = kInvalidHandle;
        return closed;
    }

    void Send(const std::string& bytes) {
        const IoResult written = platform_.Write(handle_, bytes.data(), bytes.size(), {});
        ASSERT_EQ(written.error, 0);
        ASSERT_EQ(written.transferred, bytes.size());
    }

    // The next line from the peer, without its end, or what came before the time ran out.
    std::string Answer(milliseconds within = kAnswerTime) {
        EXPECT_TRUE(platform_
                        .SetTimeouts(handle_, {.ReadIntervalTimeout = CommTimeouts::kMaxTimeout,
                                               .ReadTotalTimeoutConstant = 500})
                        .Ok());
        std::string line;
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            char byte = 0;
            const IoResult got = platform_.Read(handle_, &byte, 1);
            if (got.error != 0) {
                ADD_FAILURE() << "read failed with errno " << got.error;
                break;
            }
            if (got.transferred == 1) {
                if (byte == '\n') {
                    return line;
                }
                line += byte;
            }
        }
        return line;
    }

private:
    SerialPlatform& platform_;
    PortHandle handle_ = kInvalidHandle;
    int error_ = 0;
};

Dcb LineAt(std::uint32_t rate, std::uint8_t bits, std::uint8_t parity, std::uint8_t stop) {
    const std::uint32_t parityFlag = parity == dcb::kNoParity ? 0 : dcb::kParity;
    return {.BaudRate = rate,
            .Flags = dcb::kBinary | parityFlag | dcb::kDtrControlEnable | dcb::kRtsControlEnable,
            .ByteSize = bits,
            .Parity = parity,
            .StopBits = stop,
            .XonChar = 0x11,
            .XoffChar = 0x13};
}

// Sets the line natively, as another program would have left it.
void LeaveLineAs(const Dcb& state) {
    const HANDLE port = ::CreateFileW(L"\\\\.\\COM20", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << ::GetLastError();
    DCB native{};
    native.DCBlength = sizeof native;
    ASSERT_TRUE(::GetCommState(port, &native));
    native.BaudRate = state.BaudRate;
    native.ByteSize = state.ByteSize;
    native.Parity = state.Parity;
    native.StopBits = state.StopBits;
    native.fParity = (state.Flags & dcb::kParity) != 0;
    EXPECT_TRUE(::SetCommState(port, &native)) << ::GetLastError();
    ::CloseHandle(port);
}

TEST(Win32Port, SettingsReachTheLineAndThoseFoundComeBackAtTheClose) {
    const auto platform = MakeWin32Platform();
    // A pseudo-terminal holds the rate and the stop bits; its characters are always 8 bits
    // without parity.
    LeaveLineAs(LineAt(9600, 8, dcb::kNoParity, dcb::kTwoStopBits));
    {
        OpenPort port(*platform);
        ASSERT_TRUE(port.Ok()) << port.Error();
        const Result<Dcb> found = platform->GetState(port.Handle());
        ASSERT_TRUE(found.Ok()) << found.error;
        EXPECT_EQ(found.value.BaudRate, 9600u);
        EXPECT_EQ(found.value.StopBits, dcb::kTwoStopBits);

        ASSERT_TRUE(
            platform->SetState(port.Handle(), LineAt(38400, 8, dcb::kNoParity, dcb::kOneStopBit))
                .Ok());
        const Result<Dcb> set = platform->GetState(port.Handle());
        ASSERT_TRUE(set.Ok());
        EXPECT_EQ(set.value.BaudRate, 38400u);
        EXPECT_EQ(set.value.StopBits, dcb::kOneStopBit);
        port.Send("LINE?\n");
        EXPECT_EQ(port.Answer(), "LINE 38400 8 N 1");
        EXPECT_TRUE(port.Close().Ok());
    }
    OpenPort again(*platform);
    ASSERT_TRUE(again.Ok()) << again.Error();
    again.Send("LINE?\n");
    EXPECT_EQ(again.Answer(), "LINE 9600 8 N 2");
    ASSERT_TRUE(
        platform->SetState(again.Handle(), LineAt(115200, 8, dcb::kNoParity, dcb::kOneStopBit))
            .Ok());
}

TEST(Win32Port, ASecondOpenerIsRefusedAsInUseUntilTheFirstCloses) {
    const auto platform = MakeWin32Platform();
    OpenPort first(*platform);
    ASSERT_TRUE(first.Ok()) << first.Error();
    {
        OpenPort second(*platform);
        EXPECT_FALSE(second.Ok());
        EXPECT_EQ(second.Error(), EBUSY);
    }
    ASSERT_TRUE(first.Close().Ok());
    OpenPort third(*platform);
    EXPECT_TRUE(third.Ok()) << third.Error();
}

TEST(Win32Port, NamesThatAreNoComPortHaveNoDevice) {
    const auto platform = MakeWin32Platform();
    for (const char* name : {"COM0", "COM020", "COM256", "LPT1", "/dev/ttyS0"}) {
        const OpenResult opened = platform->Open(name);
        EXPECT_EQ(opened.handle, kInvalidHandle) << name;
        EXPECT_EQ(opened.failure.step, OpenStep::kNoDevice) << name;
    }
    const OpenResult missing = platform->Open("COM199");
    EXPECT_EQ(missing.handle, kInvalidHandle);
    EXPECT_EQ(missing.failure.step, OpenStep::kOpen);
    EXPECT_EQ(missing.failure.error, ENOENT);
}

// Bytes of every value, in sizes around the write's pieces, come back exactly.
TEST(Win32Port, WrittenBytesArriveExactlyAndReadsReturnThem) {
    const auto platform = MakeWin32Platform();
    OpenPort port(*platform);
    ASSERT_TRUE(port.Ok()) << port.Error();
    for (const std::size_t size : {1u, 255u, 1024u, 1025u, 5000u}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i * 7 + size) & 0xFF);
        }
        port.Send("ECHO " + std::to_string(size) + "\n");
        port.Send(bytes);
        ASSERT_TRUE(platform->SetTimeouts(port.Handle(), {.ReadTotalTimeoutConstant = 5000}).Ok());
        std::string back(size, '\0');
        const IoResult got = platform->Read(port.Handle(), back.data(), size);
        ASSERT_EQ(got.error, 0);
        ASSERT_EQ(got.transferred, size);
        EXPECT_EQ(back, bytes) << size << " bytes";
    }
}

TEST(Win32Port, AReadWaitsItsTimeoutAndReturnsWhatCame) {
    const auto platform = MakeWin32Platform();
    OpenPort port(*platform);
    ASSERT_TRUE(port.Ok()) << port.Error();
    char buffer[16] = {};
    ASSERT_TRUE(platform
                    ->SetTimeouts(port.Handle(), {.ReadIntervalTimeout = CommTimeouts::kMaxTimeout,
                                                  .ReadTotalTimeoutConstant = 400})
                    .Ok());
    auto start = Clock::now();
    IoResult got = platform->Read(port.Handle(), buffer, sizeof buffer);
    auto took = Clock::now() - start;
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.transferred, 0u);
    EXPECT_GE(took, milliseconds(350));
    EXPECT_LT(took, milliseconds(1300));

    port.Send("LATER 100 abc\n");
    start = Clock::now();
    got = platform->Read(port.Handle(), buffer, sizeof buffer);
    took = Clock::now() - start;
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(std::string(buffer, got.transferred), "abc");
    EXPECT_LT(took, milliseconds(1300));

    // Only what is queued, at once.
    ASSERT_TRUE(
        platform->SetTimeouts(port.Handle(), {.ReadIntervalTimeout = CommTimeouts::kMaxTimeout})
            .Ok());
    start = Clock::now();
    got = platform->Read(port.Handle(), buffer, sizeof buffer);
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.transferred, 0u);
    EXPECT_LT(Clock::now() - start, milliseconds(300));
}

// The trace on Windows: each call by its name with its bytes, a failure with its native code by
// name and number, the secret masked both ways.
TEST(Win32Port, TheTraceShowsEachCallWithItsNativeCodeAndMasksTheSecret) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    TraceSecret("pw6174");
    EnableTrace(file);
    const auto platform = MakeWin32Platform();
    {
        OpenPort port(*platform);
        ASSERT_TRUE(port.Ok()) << port.Error();
        port.Send("ECHO 6\n");
        port.Send("pw6174");
        ASSERT_TRUE(platform->SetTimeouts(port.Handle(), {.ReadTotalTimeoutConstant = 3000}).Ok());
        char back[6];
        EXPECT_EQ(platform->Read(port.Handle(), back, sizeof back).transferred, sizeof back);
    }
    EXPECT_EQ(platform->Open("COM199").handle, kInvalidHandle);
    EnableTrace(nullptr);
    std::string text;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    for (const char* line :
         {R"(COM20: CreateFile(\\.\COM20, overlapped, not shared) = ok)",
          R"(COM20: WriteFile(7) = 7 "ECHO 6\n")", R"(COM20: WriteFile(6) = 6 "******")",
          R"(COM20: ReadFile(6) = 6 "******")", "COM20: CloseHandle = ok"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_EQ(text.find("pw6174"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(nrfw-trace \d+\.\d{3} COM199: CreateFile\(.*\) = failed )"
                         R"(ERROR_(FILE|PATH)_NOT_FOUND \([23]\)\n)")))
        << text;
}

// A device that holds the line: the write waits for it as long as it takes bytes, gives up
// after it has taken none for the stall limit, and says how many went out: exactly those the
// device gets.
TEST(Win32Port, AWriteWaitsForTheDeviceAndGivesUpOnlyWhenItTakesNothing) {
    const auto platform = MakeWin32Platform();
    OpenPort port(*platform);
    ASSERT_TRUE(port.Ok()) << port.Error();
    constexpr std::size_t kSize = 1 << 20; // more than any buffer between the two ends holds
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) {
        bytes[i] = static_cast<char>(0x80 | (i & 0x7F));
    }
    const milliseconds hold = kWriteStallLimit + std::chrono::seconds(3);
    port.Send("HOLD " + std::to_string(hold.count()) + " " + std::to_string(kSize) + " 1\n");
    int hooks = 0;
    const auto start = Clock::now();
    const IoResult written =
        platform->Write(port.Handle(), bytes.data(), bytes.size(), [&] { ++hooks; });
    const auto took = Clock::now() - start;
    EXPECT_EQ(written.error, ETIMEDOUT);
    EXPECT_GT(written.transferred, 0u);
    EXPECT_LT(written.transferred, kSize);
    EXPECT_GE(took, kWriteStallLimit);
    EXPECT_LT(took, hold);
    EXPECT_GE(hooks, 100); // every 50 ms of ten seconds and more
    // The peer reads again after the hold; a line end ends the bytes.
    port.Send("\n");
    EXPECT_EQ(port.Answer(hold), "GOT " + std::to_string(written.transferred) + " ok");
}

TEST(Win32Port, AWriteWaitsForADeviceThatTakesBytesSlowly) {
    const auto platform = MakeWin32Platform();
    OpenPort port(*platform);
    ASSERT_TRUE(port.Ok()) << port.Error();
    // The peer holds the line for 4 s at four points of the write: longer than the stall limit
    // in all, never as long at once.
    constexpr std::size_t kSize = 1 << 20;
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) {
        bytes[i] = static_cast<char>(0x80 | (i & 0x7F));
    }
    port.Send("HOLD 4000 " + std::to_string(kSize) + " 4\n");
    const IoResult written = platform->Write(port.Handle(), bytes.data(), bytes.size(), {});
    EXPECT_EQ(written.error, 0);
    EXPECT_EQ(written.transferred, kSize);
    EXPECT_EQ(port.Answer(), "GOT " + std::to_string(kSize) + " ok");
}

// The watch thread's wait: woken by received bytes, by a mask change and by the close, and
// quiet meanwhile.
class Watch {
public:
    Watch(SerialPlatform& platform, PortHandle port)
        : done_(std::async(std::launch::async, [&platform, port] {
              const auto start = Clock::now();
              const Result<std::uint32_t> word = platform.WaitEvent(port);
              return std::pair{word, Clock::now() - start};
          })) {}

    bool Ended(milliseconds within) { return done_.wait_for(within) == std::future_status::ready; }
    std::pair<Result<std::uint32_t>, Clock::duration> Outcome() { return done_.get(); }

private:
    std::future<std::pair<nr::platform::Result<std::uint32_t>, Clock::duration>> done_;
};

TEST(Win32Port, TheWatchWakesOnReceivedBytesAndStaysQuietWhileIdle) {
    const auto platform = MakeWin32Platform();
    OpenPort port(*platform);
    ASSERT_TRUE(port.Ok()) << port.Error();
    ASSERT_TRUE(platform->SetMask(port.Handle(), ev::kRxChar).Ok());
    port.Send("IDLE 2000\n");
    Watch watch(*platform, port.Handle());
    ASSERT_TRUE(watch.Ended(milliseconds(6000)));
    const auto [word, took] = watch.Outcome();
    ASSERT_TRUE(word.Ok()) << word.error;
    EXPECT_EQ(word.value, ev::kRxChar);
    EXPECT_GE(took, milliseconds(1900)); // nothing woke it before the answer
    const Result<CommStatus> status = platform->GetStatus(port.Handle());
    ASSERT_TRUE(status.Ok());
    EXPECT_GT(status.value.InQueue, 0u);
    const std::string answer = port.Answer();
    ASSERT_EQ(answer.rfind("CPU ", 0), 0u) << answer;
    // The Wine processes' processor time over the 2 s: a spinning wait would take most of it.
    const int used = std::stoi(answer.substr(4));
    std::printf("processor time of Wine while the watch waited 2 s: %d ms\n", used);
    EXPECT_LT(used, 300);
}

TEST(Win32Port, AMaskChangeAndTheCloseEndAPendingWaitWithAnEmptyWord) {
    const auto platform = MakeWin32Platform();
    OpenPort port(*platform);
    ASSERT_TRUE(port.Ok()) << port.Error();
    ASSERT_TRUE(platform->SetMask(port.Handle(), ev::kRxChar).Ok());
    {
        Watch watch(*platform, port.Handle());
        EXPECT_FALSE(watch.Ended(milliseconds(300)));
        ASSERT_TRUE(platform->SetMask(port.Handle(), ev::kRxChar).Ok()); // the same, set again
        ASSERT_TRUE(watch.Ended(milliseconds(1000)));
        const auto [word, took] = watch.Outcome();
        EXPECT_TRUE(word.Ok()) << word.error;
        EXPECT_EQ(word.value, 0u);
    }
    Watch watch(*platform, port.Handle());
    EXPECT_FALSE(watch.Ended(milliseconds(300)));
    EXPECT_TRUE(port.Close().Ok());
    ASSERT_TRUE(watch.Ended(milliseconds(1000)));
    const auto [word, took] = watch.Outcome();
    EXPECT_TRUE(word.Ok()) << word.error;
    EXPECT_EQ(word.value, 0u);
}

// The close at many points of the watch's wait: as it begins, while the driver's wait is
// pending, between two looks at the queue.
TEST(Win32Port, TheCloseEndsTheWatchWhereverItComes) {
    const auto platform = MakeWin32Platform();
    for (int step = 0; step < 40; ++step) {
        OpenPort port(*platform);
        ASSERT_TRUE(port.Ok()) << port.Error();
        ASSERT_TRUE(platform->SetMask(port.Handle(), ev::kRxChar).Ok());
        Watch watch(*platform, port.Handle());
        std::this_thread::sleep_for(std::chrono::microseconds(step * 250));
        EXPECT_TRUE(port.Close().Ok());
        ASSERT_TRUE(watch.Ended(milliseconds(1000))) << "after " << step * 250 << " us";
        // A wait that begins after the close finds no port.
        const auto [word, took] = watch.Outcome();
        EXPECT_TRUE(word.Ok() ? word.value == 0 : word.error == EBADF) << word.error;
    }
}

bool IsLineFailure(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

// The port, once the peer has linked COM20 to its new line after a hang-up.
OpenResult OpenAfterHangUp(SerialPlatform& platform) {
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    for (;;) {
        OpenResult opened = platform.Open(kPort);
        if (opened.handle != kInvalidHandle || Clock::now() >= deadline) {
            return opened;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
}

// The line gone at many points of the watch's wait: before it begins, as the driver's wait ends
// at once, between two looks at the queue.
TEST(Win32Port, TheWatchReportsTheLineGoneWhereverItComes) {
    const auto platform = MakeWin32Platform();
    for (int step = 0; step < 20; ++step) {
        const OpenResult opened = OpenAfterHangUp(*platform);
        ASSERT_NE(opened.handle, kInvalidHandle) << opened.failure.error;
        OpenPort port(*platform, opened.handle);
        ASSERT_TRUE(platform->SetMask(port.Handle(), ev::kRxChar).Ok());
        port.Send("HANGUP " + std::to_string(step) + "\n");
        Watch watch(*platform, port.Handle());
        ASSERT_TRUE(watch.Ended(milliseconds(3000))) << "hang-up after " << step << " ms";
        const auto [word, took] = watch.Outcome();
        EXPECT_TRUE(IsLineFailure(word.error))
            << "hang-up after " << step << " ms: errno " << word.error;
    }
}

TEST(Win32Port, TheLineGoneIsALineFailureForTheWatchReadsAndWrites) {
    const auto platform = MakeWin32Platform();
    const OpenResult opened = OpenAfterHangUp(*platform);
    ASSERT_NE(opened.handle, kInvalidHandle) << opened.failure.error;
    OpenPort port(*platform, opened.handle);
    ASSERT_TRUE(platform->SetMask(port.Handle(), ev::kRxChar).Ok());
    Watch watch(*platform, port.Handle());
    port.Send("HANGUP 0\n");
    ASSERT_TRUE(watch.Ended(milliseconds(3000)));
    const auto [word, took] = watch.Outcome();
    EXPECT_TRUE(IsLineFailure(word.error)) << word.error;
    ASSERT_TRUE(platform->SetTimeouts(port.Handle(), {.ReadTotalTimeoutConstant = 500}).Ok());
    char buffer[4];
    const IoResult read = platform->Read(port.Handle(), buffer, sizeof buffer);
    EXPECT_TRUE(IsLineFailure(read.error)) << read.error;
    const IoResult written = platform->Write(port.Handle(), "x", 1, {});
    EXPECT_TRUE(IsLineFailure(written.error)) << written.error;
}

} // namespace
} // namespace nr::platform
