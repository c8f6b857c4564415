/*
 * Runs a simulated device on a pseudo-terminal. The constructor builds the config home, the
 * transcript, the port with its link and the device; Start runs a Line over them on a thread; Stop
 * ends that thread and takes the port down. The thread borrows the port, device, transcript and
 * status board by reference, so Stop joins it before releasing the port. stopMutex_ puts Start and
 * Stop in sequence, and stopped_ keeps a stopped simulator from being started again.
 */
#include "sim/simulator.h"

#include "sim/device.h"
#include "sim/line.h"
#include "sim/pty_port.h"
#include "sim/transcript.h"

#include <stdlib.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace nr::sim {

namespace fs = std::filesystem;

// The config home: the one given, or a new temporary folder that is removed at the end.
class HomeFolder {
public:
    explicit HomeFolder(fs::path given) : path_(std::move(given)) {
        if (!path_.empty()) {
            return;
        }
        // mkdtemp fills in the X's inside this string's own buffer, so name is the real path only
        // after the call.
        std::string name = (fs::temp_directory_path() / "nr-sim-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "making a config home");
        }
        path_ = name;
        owned_ = true;
    }
    ~HomeFolder() {
        // The overload with an error_code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (owned_) {
            fs::remove_all(path_, ignored);
        }
    }
    HomeFolder(const HomeFolder&) = delete;
    HomeFolder& operator=(const HomeFolder&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
    bool owned_ = false;
};

namespace {

// Runs before the constructor makes anything, so a refused option leaves no folder, transcript or
// link behind.
void CheckOptions(const Options& options) {
    if (options.com < 1 || options.com > 255) {
        throw std::invalid_argument("the port number must be 1 to 255");
    }
    if (options.rate == 0) {
        throw std::invalid_argument("the rate must be above 0");
    }
    if (options.password.empty() || options.password.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("the password must be a non-empty text without CR or LF");
    }
}

// The faults go to the device whole; Start also hands two of them, hold and hangUpAfterOpen, to
// the Line.
DeviceSettings SettingsOf(const Options& options) {
    return DeviceSettings{
        .rate = options.rate,
        .password = options.password,
        .version = options.version,
        .prefix = options.prefix,
        .loaderDelay = options.loaderDelay,
        .programTime = options.programTime,
        .faults = options.faults,
    };
}

TranscriptEvent StartEvent(const Options& options, const PtyPort& port) {
    // The password is never recorded, nor anything derived from it.
    return TranscriptEvent("start")
        .Text("link", port.Link().string())
        .Text("slave", port.SlavePath().string())
        .Number("rate", options.rate)
        .Text("prefix", options.prefix)
        .Text("version", options.version)
        .Flag("pace", options.pace)
        .Number("loader_delay_ms", options.loaderDelay.count())
        .Number("program_ms", options.programTime.count())
        .Text("faults", DescribeFaults(options.faults));
}

} // namespace

// If a step throws, ~Simulator does not run, but the members already built are destroyed in
// reverse order of declaration, so the port goes before the home folder that holds its link. The
// transcript must exist before the device, which is given a reference to it.
Simulator::Simulator(Options options) : options_(std::move(options)) {
    CheckOptions(options_);
    home_ = std::make_unique<HomeFolder>(options_.configHome);
    link_ = home_->Path() / "nr-fwupdate" / "ports" / ("COM" + std::to_string(options_.com));
    transcript_ = std::make_unique<Transcript>(options_.transcript);
    port_ = std::make_unique<PtyPort>(link_);
    device_ = std::make_unique<Device>(SettingsOf(options_), *transcript_);
    status_.Update([this](Status& status) { status.version = options_.version; });
    stopEvent_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stopEvent_.Valid()) {
        throw std::system_error(errno, std::generic_category(), "making the stop event");
    }
    transcript_->Record(StartEvent(options_, *port_));
}

Simulator::~Simulator() {
    Stop();
}

void Simulator::Start() {
    const std::lock_guard lock(stopMutex_);
    // A started thread stays joinable until Stop joins it, and from then on stopped_ refuses the
    // call.
    if (thread_.joinable() || stopped_) {
        throw std::logic_error("the simulator has been started already");
    }
    thread_ = std::thread([this] {
        const LineSettings deviceLine{.rate = options_.rate};
        Line line(*port_, *device_, *transcript_, status_, deviceLine, options_.pace,
                  options_.faults.hold, options_.faults.hangUpAfterOpen);
        line.Run(stopEvent_.Get());
    });
}

void Simulator::Stop() {
    // Held through the join, so a second caller returns only after the first has finished
    // stopping.
    const std::lock_guard lock(stopMutex_);
    if (stopped_) {
        return;
    }
    stopped_ = true;
    if (thread_.joinable()) {
        // An eventfd takes an 8-byte integer; adding 1 to its counter makes it readable for the
        // thread.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopEvent_.Get(), &one, sizeof one);
        thread_.join();
    }
    port_.reset();
    transcript_->Record(TranscriptEvent("stopped"));
    // Setting ended releases callers of WaitUntil whose condition does not hold. It comes after
    // the port is closed and the last event recorded.
    status_.Update([](Status& status) {
        status.ended = true;
        status.portOpen = false;
    });
}

// After Stop there is no port, so tcgetattr gets -1, fails with EBADF and the call throws.
termios Simulator::TerminalSettings() const {
    termios settings{};
    // On the master, the pseudo-terminal's settings calls act on the slave's settings.
    if (::tcgetattr(port_ ? port_->Master() : -1, &settings) != 0) {
        throw std::system_error(errno, std::generic_category(), "reading the line's settings");
    }
    return settings;
}

const fs::path& Simulator::ConfigHome() const {
    return home_->Path();
}

} // namespace nr::sim
