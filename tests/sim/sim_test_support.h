#pragma once

// Helpers for driving the simulator from the tool's side of the pseudo-terminal.

#include "base/unique_fd.h"
#include "sim/simulator.h"
#include "sim/transcript_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nr::sim::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nr::testing::ReadBytes;
using nr::testing::TempDir;

// What the simulator is started with and answers by default.
constexpr std::string_view kPassword = kDemoPassword;
constexpr std::string_view kVersionReply = "\r\nNR-6174:Ver 1.00.03\r\n>";
constexpr std::string_view kErrReply = "\r\nErr\r\n>";

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many descriptors of this process are open on the device node.
int DescriptorsOn(const fs::path& device);

// The CPU time all threads of this process have used so far.
std::chrono::nanoseconds ProcessCpuTime();

// The client's line settings; always 8 data bits without parity, the only character size a
// pseudo-terminal takes.
struct Format {
    speed_t speed = B9600;
    bool twoStopBits = false;
};

// The tool's end of the line, opened as the tool opens it: non-blocking, exclusive (flock and
// TIOCEXCL), raw, VMIN=1.
class Client {
public:
    explicit Client(const fs::path& port, Format format = {});

    void SetFormat(Format format);
    // Writes everything, waiting for room when the line is full.
    void Write(std::string_view bytes);
    // Writes what fits without waiting; returns how much that was.
    std::size_t WriteWhatFits(std::string_view bytes);
    // Reads until the received text holds `until`, or the timeout passes; returns what came.
    std::string ReadUntil(std::string_view until, std::chrono::milliseconds timeout);
    // Reads everything that comes within the duration.
    std::string ReadFor(std::chrono::milliseconds duration);
    int Fd() const { return fd_.Get(); }
    void Close() { fd_.Reset(); }

private:
    base::UniqueFd fd_;
};

// "*" password "#VER" CR LF and "*" password "#UPDATE" CR, as the tool sends them.
std::string VersionRequest(std::string_view password);
std::string UpdateRequest(std::string_view password);
// An image whose version stamp gives `versionFields` (12 hex digits after the marker).
std::vector<std::string> StampedImage(std::string_view versionFields);
// The image lines each followed by CR, then the end mark: what the tool sends to the loader.
std::string ImageBytes(const std::vector<std::string>& lines);

// A simulator in a temporary config home with a transcript, and short device delays.
class SimulatorTest : public ::testing::Test {
protected:
    Options FastOptions() const;
    void Start(Options options);
    void Start() { Start(FastOptions()); }
    std::vector<Event> Events(std::string_view name) const {
        return EventsNamed(transcript_, name);
    }
    const fs::path& Link() const { return simulator_->PortLink(); }

    TempDir dir_;
    const fs::path transcript_ = dir_.path() / "transcript.jsonl";
    std::unique_ptr<Simulator> simulator_;
};

} // namespace nr::sim::testing
