#pragma once

// nr::sim: a simulated NR-6174 on a pseudo-terminal, for tests, demos and benchmarks.
//
//   nr::sim::Options options;                 // defaults: COM1, 9600 baud, version 1.00.03
//   options.transcript = "/tmp/run.jsonl";
//   nr::sim::Simulator device(options);        // pseudo-terminal and COMn link exist now
//   device.Start();                            // the device runs on its own thread
//   // XDG_CONFIG_HOME=device.ConfigHome() makes the tool open device.PortLink() as COM1
//   device.WaitUntil([](const nr::sim::Status& s) { return s.programmed > 0; },
//                    std::chrono::seconds(30));
//   device.Stop();                             // or let the destructor do it
//
// The device answers the tool's version request and update request, takes an image through
// its loader and programs it; its behaviour is described at nr::sim::Device. The transcript
// is one JSON object per line; its events are listed in tools/sim/README.md.

#include "base/unique_fd.h"
#include "sim/faults.h"
#include "sim/status.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <termios.h>
#include <thread>

namespace nr::sim {

using base::UniqueFd;

// The password of a simulated device unless another is set: a demo setting, shown in the
// README so that the demo can be followed. A real device's password is never built in.
inline constexpr std::string_view kDemoPassword = "nr6174";

struct Options {
    // The config home in which the link nr-fwupdate/ports/COMn is made. Empty: a new
    // temporary folder, removed with everything in it when the simulator goes.
    std::filesystem::path configHome;
    int com = 1;
    // The device's line: this rate, 8 data bits, no parity, 1 stop bit.
    unsigned rate = 9600;
    std::string password = std::string(kDemoPassword);
    std::string version = "1.00.03";
    std::string prefix = "NR-6174";
    // Read and write no faster than the line rate allows.
    bool pace = false;
    // From the update request to "LOADER".
    std::chrono::milliseconds loaderDelay{100};
    // From the end mark to "PROGRAM" (the fault slow-program overrides it).
    std::chrono::milliseconds programTime{1000};
    Faults faults;
    // Where the transcript goes; empty: nowhere.
    std::filesystem::path transcript;
};

class HomeFolder;
class Device;
class PtyPort;
class Transcript;

// A simulated device with its pseudo-terminal and link. Its methods may be called from any
// thread.
class Simulator {
public:
    // Makes the config home (if none is given), the transcript, the pseudo-terminal and the
    // link. Throws std::invalid_argument for bad options (a port number outside 1-255, a rate
    // of 0, an empty password or one holding CR or LF), std::runtime_error when the link
    // already exists and is not a dangling link of an earlier simulator, std::system_error
    // when a system call fails.
    explicit Simulator(Options options);
    // Stops the device and removes what the constructor made.
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts the device's thread. Once only.
    void Start();
    // Stops the device: its thread ends, the link is removed and the pseudo-terminal closed,
    // as if the device were unplugged. Safe to call more than once, and from several threads.
    void Stop();

    const std::filesystem::path& ConfigHome() const;
    // HOME/nr-fwupdate/ports/COMn.
    const std::filesystem::path& PortLink() const { return link_; }
    Status GetStatus() const { return status_.Get(); }
    // The terminal settings of the tool's end of the pseudo-terminal, read through the device's
    // end: what the tool has set, or left when it closed the port. Throws std::system_error
    // once the device has gone.
    termios TerminalSettings() const;
    // Waits until done(status) holds, the device has ended, or the timeout (kForever: none)
    // has passed; returns done(status) at that moment.
    bool WaitUntil(const std::function<bool(const Status&)>& done,
                   std::chrono::milliseconds timeout) const {
        return status_.WaitUntil(done, timeout);
    }

private:
    Options options_;
    std::unique_ptr<HomeFolder> home_;
    std::filesystem::path link_;
    std::unique_ptr<Transcript> transcript_;
    std::unique_ptr<PtyPort> port_;
    std::unique_ptr<Device> device_;
    StatusBoard status_;
    UniqueFd stopEvent_;
    std::thread thread_;
    std::mutex stopMutex_;
    bool stopped_ = false;
};

} // namespace nr::sim
