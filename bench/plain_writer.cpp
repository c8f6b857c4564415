// The reference for the upload: a plain program that asks the device for its loader and then
// writes the image's lines to it exactly as the tool sends them, each line with its CR in one
// blocking write, then the lone CR of the end mark, and nothing else between the writes. It
// waits for the device's "PROGRAM" before it exits.
//
// usage: nr-bench-plain-writer PORT RATE PASSWORD_FILE IMAGE.sv

#include "firmware/line_store.h"
#include "firmware/scramble.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace std::chrono_literals;

[[noreturn]] void Fail(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

speed_t SpeedOf(unsigned rate) {
    switch (rate) {
    case 9600:
        return B9600;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        throw std::invalid_argument("unsupported rate " + std::to_string(rate));
    }
}

class Port {
public:
    Port(const std::string& path, unsigned rate) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) {
            Fail("cannot open " + path, errno);
        }
        termios settings{};
        if (::tcgetattr(fd_, &settings) != 0) {
            Fail("tcgetattr", errno);
        }
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&settings, SpeedOf(rate));
        if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
            Fail("tcsetattr", errno);
        }
    }
    ~Port() { ::close(fd_); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
            if (put < 0 && errno != EINTR) {
                Fail("write", errno);
            }
            bytes.remove_prefix(put < 0 ? 0 : static_cast<std::size_t>(put));
        }
    }

    // Reads until the received text holds word, for at most timeout.
    void AwaitReply(std::string_view word, std::chrono::milliseconds timeout) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received.find(word) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
                throw std::runtime_error("no " + std::string(word) + " from the device");
            }
            char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                Fail("read", got < 0 ? errno : EIO);
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
};

std::string FirstLineOf(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line)) {
        throw std::runtime_error("cannot read " + path);
    }
    return line;
}

// What the tool writes, one string per write: every line with its CR, then the end mark.
std::vector<std::string> Writes(const std::string& image) {
    nr::firmware::LineStore store;
    store.LoadFromFile(image);
    nr::firmware::AnTextConv(store);
    std::vector<std::string> writes;
    writes.reserve(store.Count() + 1);
    for (std::size_t i = 0; i < store.Count(); ++i) {
        writes.push_back(std::string(store.Line(i)) + '\r');
    }
    writes.emplace_back("\r");
    return writes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: nr-bench-plain-writer PORT RATE PASSWORD_FILE IMAGE.sv\n";
        return 2;
    }
    try {
        const std::vector<std::string> writes = Writes(argv[4]);
        Port port(argv[1], static_cast<unsigned>(std::stoul(argv[2])));
        port.Write("*" + FirstLineOf(argv[3]) + "#UPDATE\r");
        port.AwaitReply("LOADER", 5s);
        for (const std::string& bytes : writes) {
            port.Write(bytes);
        }
        port.AwaitReply("PROGRAM", 30s);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "nr-bench-plain-writer: " << error.what() << '\n';
        return 1;
    }
}
