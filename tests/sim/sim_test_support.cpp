/*
 * Plays the tool's side of a simulated serial line and builds the bytes that go over it. A client
 * opens the port exclusively and sets it raw; from then on reads and writes use the one
 * non-blocking descriptor and wait in poll. The free functions compose requests and images, or
 * measure this process's descriptors and CPU time. The fixture fills in short delays and paths
 * under its temporary directory, then starts the simulator, which has to happen before a client
 * can open the link.
 */
#include "sim_test_support.h"

#include "support/lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace nr::sim::testing {
namespace {

// Reports whatever errno holds, so it has to follow the failed call directly; where no call set
// errno, the caller assigns it first.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

int DescriptorsOn(const fs::path& device) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The link is read before error is tested, since && runs left to right. A descriptor that
        // closes during the walk yields an error and counts as 0.
        count += fs::read_symlink(entry.path(), error) == device && !error ? 1 : 0;
    }
    return count;
}

std::chrono::nanoseconds ProcessCpuTime() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

Client::Client(const fs::path& port, Format format) {
    fd_.Reset(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.Valid()) {
        Fail("opening " + port.string());
    }
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd_.Get(), TIOCEXCL) != 0) {
        Fail("making the port exclusive");
    }
    SetFormat(format);
}

void Client::SetFormat(Format format) {
    termios settings{};
    if (::tcgetattr(fd_.Get(), &settings) != 0) {
        Fail("tcgetattr");
    }
    ::cfmakeraw(&settings);
    // cfmakeraw leaves CSTOPB alone, so without clearing it here a client going from two stop bits
    // back to the default would keep two.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    if (format.twoStopBits) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetspeed(&settings, format.speed);
    if (::tcsetattr(fd_.Get(), TCSANOW, &settings) != 0) {
        Fail("tcsetattr");
    }
}

std::size_t Client::WriteWhatFits(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd_.Get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            // The line is full: stop with the count so far, which may be 0 or part of the bytes.
            if (errno == EAGAIN) {
                break;
            }
            Fail("writing to the port");
        }
        written += static_cast<std::size_t>(count);
    }
    return written;
}

void Client::Write(std::string_view bytes) {
    // A device that takes no byte for this long has stopped reading: the test fails, not hangs.
    constexpr int kStalledMs = 10'000;
    while (!bytes.empty()) {
        bytes.remove_prefix(WriteWhatFits(bytes));
        pollfd room{fd_.Get(), POLLOUT, 0};
        // The limit applies to each wait, not the whole write, and poll leaves errno unset on a
        // timeout.
        if (!bytes.empty() && ::poll(&room, 1, kStalledMs) == 0) {
            errno = ETIMEDOUT;
            Fail("writing to the port");
        }
    }
}

std::string Client::ReadUntil(std::string_view until, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    // Searching for an empty text succeeds at once, so it is tested first; ReadFor relies on this
    // to read until the deadline.
    while (until.empty() || received.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative timeout, which would wait forever, from reaching poll. Less than 1
        // ms left truncates to 0 and ends the loop.
        if (left.count() <= 0) {
            break;
        }
        pollfd input{fd_.Get(), POLLIN, 0};
        if (::poll(&input, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = ::read(fd_.Get(), buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EAGAIN) {
                continue;
            }
            break; // the line has gone
        }
        // Bytes after the awaited text that arrive in the same read are returned too, not kept for
        // the next call.
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

std::string Client::ReadFor(std::chrono::milliseconds duration) {
    return ReadUntil("", duration);
}

std::string VersionRequest(std::string_view password) {
    return "*" + std::string(password) + "#VER\r\n";
}

std::string UpdateRequest(std::string_view password) {
    return "*" + std::string(password) + "#UPDATE\r";
}

std::vector<std::string> StampedImage(std::string_view versionFields) {
    return {
        "S00F000068656C6C6F20202020200000003C",
        "S1131000930B7E7C1E4C4B325D87222155DADA39F4",
        nr::testing::StampLine(versionFields),
        "S9030000FC",
    };
}

std::string ImageBytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line + '\r';
    }
    // The end mark is an empty line: "A" and "B" become A CR B CR CR.
    return bytes + '\r';
}

Options SimulatorTest::FastOptions() const {
    Options options;
    options.configHome = dir_.path() / "home";
    options.transcript = transcript_;
    options.loaderDelay = 20ms;
    options.programTime = 50ms;
    return options;
}

void SimulatorTest::Start(Options options) {
    simulator_.reset(); // a simulator that is still there gives up its link first
    simulator_ = std::make_unique<Simulator>(std::move(options));
    simulator_->Start();
}

} // namespace nr::sim::testing
