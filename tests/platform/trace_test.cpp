// The serial trace: the calls on a real pseudo-terminal with their results and the bytes they
// moved, errno by name, the masking of a secret however the writes split it, and whole lines
// from several threads.

#include "platform/serial.h"
#include "platform/trace.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nr::platform {
namespace {

// Sends the trace to a temporary file for the life of the object and gives back its lines.
class CapturedTrace {
public:
    CapturedTrace() : file_(std::tmpfile()) { EnableTrace(file_); }
    ~CapturedTrace() {
        EnableTrace(nullptr);
        std::fclose(file_);
    }
    CapturedTrace(const CapturedTrace&) = delete;
    CapturedTrace& operator=(const CapturedTrace&) = delete;

    std::string Text() const { return nr::testing::FileText(file_); }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Text());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::FILE* file_;
};

// A pseudo-terminal pair: the master end is the device, the slave is the port's path.
class PtyPair {
public:
    PtyPair() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
            path_ = ::ptsname(master_);
        }
    }
    ~PtyPair() {
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    const std::string& Path() const { return path_; }

private:
    int master_;
    std::string path_;
};

// What the device end received, up to count bytes.
std::string ReadMaster(int master, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(master, bytes.data() + done, count - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes.substr(0, done);
}

// The bytes shown by the write lines of a trace, joined, without their quotes.
// The bytes that each line of the call given shows ("write" or "read"), between its quotes.
std::vector<std::string> BytesShown(const std::vector<std::string>& lines,
                                    const std::string& call) {
    std::vector<std::string> shown;
    for (const std::string& line : lines) {
        if (line.find(": " + call + "(") == std::string::npos) {
            continue;
        }
        const std::size_t first = line.find('"');
        const std::size_t last = line.rfind('"');
        if (first != std::string::npos && last > first) {
            shown.push_back(line.substr(first + 1, last - first - 1));
        }
    }
    return shown;
}

std::string WrittenAsShown(const std::vector<std::string>& lines) {
    std::string shown;
    for (const std::string& bytes : BytesShown(lines, "write")) {
        shown += bytes;
    }
    return shown;
}

TEST(SerialTrace, ShowsEachCallWithItsResultAndTheBytesEscaped) {
    PtyPair pty;
    ASSERT_FALSE(pty.Path().empty());
    const auto platform = MakePosixPlatform();
    CapturedTrace trace;

    const PortHandle port = platform->Open(pty.Path()).handle;
    ASSERT_GE(port, 0);
    const Dcb line{.BaudRate = 9600, .Flags = dcb::kBinary, .ByteSize = 8};
    ASSERT_TRUE(platform->SetState(port, line).Ok());
    const std::string sent = "ab\r\n\x01\"\\";
    ASSERT_EQ(platform->Write(port, sent.data(), sent.size(), nullptr).transferred, sent.size());
    EXPECT_EQ(ReadMaster(pty.Master(), sent.size()), sent);
    const std::string reply = "Ver\xff\t";
    ASSERT_EQ(::write(pty.Master(), reply.data(), reply.size()), ssize_t(reply.size()));
    char got[16] = {};
    ASSERT_TRUE(platform->SetTimeouts(port, {.ReadTotalTimeoutConstant = 1000}).Ok());
    ASSERT_EQ(platform->Read(port, got, reply.size()).transferred, reply.size());
    ASSERT_TRUE(platform->Close(port, nullptr).Ok());

    const std::string text = trace.Text();
    const std::smatch opened = [&] {
        std::smatch match;
        std::regex_search(text, match,
                          std::regex("open\\(\"" + pty.Path() + "\", [A-Z_|]+\\) = (\\d+)"));
        return match;
    }();
    ASSERT_FALSE(opened.empty()) << text;
    const std::string fd = "fd " + opened[1].str() + ": ";
    for (const std::string& expected : {
             fd + "flock(LOCK_EX|LOCK_NB) = 0",
             fd + "tcsetattr(TCSANOW, 8 data bits, parity 0, stop bits 0, flags 0x1) = 0",
             fd + "ioctl(TCSETS2) rate 9600 = 0",
             fd + "write(7) = 7 \"ab\\r\\n\\x01\\\"\\\\\"",
             fd + "read(5) = 5 \"Ver\\xFF\\t\"",
             fd + "ioctl(TIOCOUTQ) -> 0 = 0",
             fd + "restore line settings = 0",
             fd + "close = 0",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
    }
    const std::regex stamped("nrfw-trace \\d+\\.\\d{3} (open\\(|fd \\d+: ).*");
    for (const std::string& entry : trace.Lines()) {
        EXPECT_TRUE(std::regex_match(entry, stamped)) << entry;
    }
}

TEST(SerialTrace, AFailedCallShowsErrnoByNameAndText) {
    PtyPair pty;
    ASSERT_FALSE(pty.Path().empty());
    const auto platform = MakePosixPlatform();
    CapturedTrace trace;

    EXPECT_LT(platform->Open("/nonexistent/ttyNR0").handle, 0);
    const PortHandle port = platform->Open(pty.Path()).handle;
    ASSERT_GE(port, 0);
    // A pseudo-terminal has no modem lines to raise.
    EXPECT_EQ(platform->Escape(port, EscapeFunction::SetDtr).error, ENOTTY);
    ASSERT_TRUE(platform->Close(port, nullptr).Ok());

    const std::string text = trace.Text();
    for (const std::string& expected : {
             std::string("open(\"/nonexistent/ttyNR0\", O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC) = -1 "
                         "ENOENT (No such file or directory)"),
             std::string("ioctl(TIOCMBIS, DTR) = -1 ENOTTY (Inappropriate ioctl for device)"),
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
    }
}

// The secret is masked whole however the writes cut it, and nothing around it is.
TEST(SerialTrace, ASecretNeverShowsHoweverTheWritesSplitIt) {
    TraceSecret("nr6174");
    const std::vector<std::vector<std::string>> splits = {
        {"*nr6174#VER\r\n"},
        {"*nr6", "174#VER\r\n"},
        {"*n", "r", "6", "1", "7", "4#VER\r\n"},
        {"*", "nr6174", "#VER\r\n"},
        {"*nr6174", "#VER\r\n"},
        {"*nr6174#UPDATE\r", "*nr6174#VER\r\n"},
    };
    for (const std::vector<std::string>& writes : splits) {
        PtyPair pty;
        ASSERT_FALSE(pty.Path().empty());
        const auto platform = MakePosixPlatform();
        CapturedTrace trace;
        const PortHandle port = platform->Open(pty.Path()).handle;
        ASSERT_GE(port, 0);
        std::string all;
        for (const std::string& bytes : writes) {
            ASSERT_EQ(platform->Write(port, bytes.data(), bytes.size(), nullptr).transferred,
                      bytes.size());
            all += bytes;
        }
        EXPECT_EQ(ReadMaster(pty.Master(), all.size()), all);
        ASSERT_TRUE(platform->Close(port, nullptr).Ok());

        std::string masked = std::regex_replace(all, std::regex("nr6174"), "******");
        masked = std::regex_replace(masked, std::regex("\r"), "\\r");
        masked = std::regex_replace(masked, std::regex("\n"), "\\n");
        EXPECT_EQ(WrittenAsShown(trace.Lines()), masked) << writes.size() << " writes";
        // No piece of it in the bytes of any one line either. (Only there: a line's time stamp
        // or the terminal's number may hold the same digits.)
        for (const std::string& bytes : BytesShown(trace.Lines(), "write")) {
            for (const char* piece : {"nr6", "r61", "617", "174"}) {
                EXPECT_EQ(bytes.find(piece), std::string::npos) << piece << " in " << bytes;
            }
        }
    }
}

// Lines of the owning thread and the watch thread come out whole, never one inside another.
TEST(SerialTrace, LinesOfTwoThreadsNeverMix) {
    CapturedTrace trace;
    constexpr int kLines = 5000;
    std::latch start(2);
    const auto writeLines = [&start](int fd, char fill) {
        const std::string call(200, fill);
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i) {
            TraceCall(fd, call, 0, 0);
        }
    };
    std::thread owner(writeLines, 7, 'o');
    std::thread watch(writeLines, 8, 'w');
    owner.join();
    watch.join();

    const std::regex whole("nrfw-trace \\d+\\.\\d{3} fd (7: o{200}|8: w{200}) = 0");
    const std::vector<std::string> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u * kLines);
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

} // namespace
} // namespace nr::platform
