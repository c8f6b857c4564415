#include "cli/side_by_side.h"

#include "base/json_line.h"
#include "cli/exit_status.h"
#include "cli/report.h"
#include "cli/stop_signals.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nr::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The width of a device's stage on the board: what follows its port on a line of 80 columns.
constexpr std::size_t kStageWidth = 80 - 1 - 9;
// The descriptor on which a device reads its password.
constexpr int kPasswordFd = 3;

// One device's process and what it has reported.
struct Device {
    std::string port;
    pid_t pid = -1;
    int events = -1; // read end of its standard output
    std::string pending;
    std::unique_ptr<TextReport> text;
    DeviceState state;
    int status = -1; // until it has ended
    Clock::time_point started;
    double seconds = 0;
};

// A pipe that holds the password, its read end for a device to inherit.
int PasswordPipe(const std::string& password) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    // A password is far smaller than a pipe's buffer: the write does not block.
    [[maybe_unused]] const ssize_t written = ::write(ends[1], password.data(), password.size());
    ::close(ends[1]);
    return ends[0];
}

// The path of this program, under which each device's process runs, so that ps and a message
// about a port's user name it as it is named and not as "exe".
std::string ThisProgram() {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0 || static_cast<std::size_t>(length) == path.size()) {
        throw std::system_error(length < 0 ? errno : ENAMETOOLONG, std::generic_category(),
                                "readlink /proc/self/exe");
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

void Spawn(Device& device, const Options& options, const std::string& password,
           const std::string& program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    int passwordFd = -1;
    try {
        passwordFd = PasswordPipe(password);
    } catch (const std::system_error&) {
        ::close(out[0]);
        ::close(out[1]);
        throw;
    }
    std::vector<std::string> arguments =
        OneDeviceArguments(options, device.port, "/dev/fd/" + std::to_string(kPasswordFd));
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, passwordFd, kPasswordFd);
    // The device's process starts with the stop signals blocked and lets them through once it
    // handles them: a signal passed on while it starts waits instead of killing it unrecorded.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t stops = StopSignals();
    posix_spawnattr_setsigmask(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int error =
        ::posix_spawn(&device.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(passwordFd);
    if (error != 0) {
        ::close(out[0]);
        throw std::system_error(error, std::generic_category(), "posix_spawn");
    }
    device.events = out[0];
    device.started = Clock::now();
}

// A number of an event, or nothing when its text is not a whole number of type T.
template <typename T> std::optional<T> Number(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A field of an event, empty when it has none.
std::string Field(const EventFields& event, const char* name) {
    const auto found = event.find(name);
    return found == event.end() ? std::string() : found->second;
}

// The progress that an event reports, or nothing when a number of it does not read.
std::optional<UploadProgress> ProgressOf(const EventFields& event) {
    const auto percent = Number<int>(Field(event, "percent"));
    const auto lines = Number<int>(Field(event, "lines"));
    const auto of = Number<int>(Field(event, "of"));
    const auto bytes = Number<std::int64_t>(Field(event, "bytes"));
    const auto total = Number<std::int64_t>(Field(event, "totalBytes"));
    const auto rate = Number<double>(Field(event, "bytesPerSecond"));
    const auto left = Number<double>(Field(event, "secondsLeft"));
    if (!percent || !lines || !of || !bytes || !total || !rate || !left) {
        return std::nullopt;
    }
    return UploadProgress{.percent = *percent,
                          .lines = *lines,
                          .of = *of,
                          .bytes = *bytes,
                          .totalBytes = *total,
                          .bytesPerSecond = *rate,
                          .secondsLeft = *left};
}

// Applies one event whose numbers read; the others are left to ApplyEvent.
void Apply(const EventFields& event, DeviceState& state, TextReport* text) {
    const std::string name = Field(event, "event");
    if (name == "opened") {
        state.stage = "port opened";
        if (text) {
            text->Opened(Field(event, "path"));
        }
    } else if (name == "speed") {
        const std::optional<int> baud = Number<int>(Field(event, "baud"));
        if (!baud) {
            return;
        }
        state.stage = "line speed " + std::to_string(*baud);
        if (text) {
            text->Speed(*baud);
        }
    } else if (name == "version") {
        state.before = Field(event, "device");
        state.stage = "device " + state.before;
        if (text) {
            text->Version(state.before, Field(event, "image"));
        }
    } else if (name == "loader") {
        state.stage = "loader ready";
        if (text) {
            text->Loader();
        }
    } else if (name == "progress") {
        const std::optional<UploadProgress> progress = ProgressOf(event);
        if (!progress) {
            return;
        }
        state.stage = StatusLine(*progress, kStageWidth);
        if (text) {
            text->Progress(*progress);
        }
    } else if (name == "programming") {
        state.stage = "programming";
        if (text) {
            text->Programming(0);
        }
    } else if (name == "programmed") {
        state.after = Field(event, "version");
        state.stage = "programmed";
        if (text) {
            text->Programmed(state.after);
        }
    } else if (name == "skipped") {
        state.after = Field(event, "version");
        state.skipped = true;
        state.stage = "skipped";
        if (text) {
            text->Skipped(state.after);
        }
    } else if (name == "verified") {
        const std::string matches = Field(event, "matches");
        if (matches != "true" && matches != "false") {
            return;
        }
        state.after = Field(event, "version");
        state.stage = matches == "true" ? "verified" : "verify failed";
        if (text) {
            text->Verified(state.after, matches == "true");
        }
    } else if (name == "error") {
        const std::optional<int> status = Number<int>(Field(event, "status"));
        if (!status) {
            return;
        }
        state.message = Field(event, "message");
        state.stage = state.message;
        if (text) {
            text->Error(*status, state.message);
        }
    }
}

// One status line per device, redrawn in place; a line cut to the terminal's width never
// wraps, which would move the lines that the next drawing goes up to.
class Board {
public:
    explicit Board(const std::vector<Device>& devices) : devices_(devices) {}
    void Draw() {
        if (drawn_) {
            std::printf("\x1b[%zuA", devices_.size());
        }
        const std::size_t columns = ScreenOf(stdout).columns;
        for (const Device& device : devices_) {
            std::string line = device.port;
            line.resize(std::max<std::size_t>(line.size(), 8), ' ');
            line += " " + ForTerminal(device.state.stage);
            std::printf("\r%s\x1b[K\n", line.substr(0, columns > 1 ? columns - 1 : 0).c_str());
        }
        std::fflush(stdout);
        drawn_ = true;
    }

private:
    const std::vector<Device>& devices_;
    bool drawn_ = false;
};

// Reads what the device has written; false once its stream has ended.
bool ReadEvents(Device& device, bool json) {
    char buffer[4096];
    const ssize_t got = ::read(device.events, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
        return true;
    }
    if (got <= 0) {
        return false;
    }
    device.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end = 0;
    while ((end = device.pending.find('\n')) != std::string::npos) {
        const std::string line = device.pending.substr(0, end);
        device.pending.erase(0, end + 1);
        if (json) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        ApplyEvent(line, device.state, device.text.get());
    }
    return true;
}

void Ended(Device& device) {
    ::close(device.events);
    device.events = -1;
    int wait = 0;
    while (::waitpid(device.pid, &wait, 0) < 0 && errno == EINTR) {
    }
    device.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    device.seconds = std::chrono::duration<double>(Clock::now() - device.started).count();
    if (device.status == status::kDone) {
        device.state.stage = device.state.skipped ? "skipped" : "done";
    } else if (device.state.message.empty()) {
        device.state.message = std::string(status::Outcome(device.status));
        device.state.stage = device.state.message;
    }
}

// Passes each stop signal that has arrived to every device still running, which stops as a
// single update does.
void PassOnStopSignals(const std::vector<Device>& devices) {
    for (const int signal : TakeStopSignals()) {
        for (const Device& device : devices) {
            if (device.events >= 0) {
                ::kill(device.pid, signal);
            }
        }
    }
}

void PrintTable(const std::vector<Device>& devices) {
    std::size_t portWidth = 4, beforeWidth = 14, afterWidth = 13;
    for (const Device& device : devices) {
        portWidth = std::max(portWidth, device.port.size());
        beforeWidth = std::max(beforeWidth, ForTerminal(device.state.before).size());
        afterWidth = std::max(afterWidth, ForTerminal(device.state.after).size());
    }
    const auto row = [&](const std::string& port, const std::string& before,
                         const std::string& after, const std::string& outcome,
                         const std::string& time) {
        std::printf("%-*s  %-*s  %-*s  %-28s  %s\n", static_cast<int>(portWidth), port.c_str(),
                    static_cast<int>(beforeWidth), before.c_str(), static_cast<int>(afterWidth),
                    after.c_str(), outcome.c_str(), time.c_str());
    };
    row("port", "version before", "version after", "outcome", "time");
    for (const Device& device : devices) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", device.seconds);
        row(device.port, ForTerminal(device.state.before), ForTerminal(device.state.after),
            std::to_string(device.status) + " " +
                (device.status == status::kDone && device.state.skipped
                     ? "skipped"
                     : std::string(status::Outcome(device.status))),
            time);
    }
    std::fflush(stdout);
}

void PrintEnd(const Device& device) {
    base::JsonLine line;
    line.Add("port", device.port)
        .Add("event", "finished")
        .Add("status", device.status)
        .Add("before", device.state.before)
        .Add("after", device.state.after)
        .Add("seconds", device.seconds);
    std::fputs(line.Text().c_str(), stdout);
    std::fflush(stdout);
}

// A device whose process could not be made: it ends at once, with the reason.
void NotStarted(Device& device, const std::string& reason, bool json) {
    device.status = status::kFailed;
    device.state.message = reason;
    device.state.stage = reason;
    if (device.text) {
        device.text->Error(device.status, reason);
    }
    if (json) {
        PrintEnd(device);
    }
}

} // namespace

void ApplyEvent(const std::string& line, DeviceState& state, TextReport* text) {
    if (const std::optional<EventFields> event = base::ReadJsonLine(line)) {
        Apply(*event, state, text);
    }
}

int RunSideBySide(const Options& options, const std::string& password, bool terminal) {
    std::vector<Device> devices(options.ports.size());
    const std::string program = ThisProgram();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].port = options.ports[i];
        if (!options.json && !terminal) {
            devices[i].text = std::make_unique<TextReport>(devices[i].port, stdout, stderr,
                                                           TextScreen{}, options.verbosity < 0);
        }
        try {
            Spawn(devices[i], options, password, program);
        } catch (const std::system_error& error) {
            NotStarted(devices[i], error.what(), options.json);
        }
    }
    Board board(devices);
    const bool drawBoard = terminal && !options.json && options.verbosity >= 0;
    std::size_t running = static_cast<std::size_t>(std::count_if(
        devices.begin(), devices.end(), [](const Device& device) { return device.events >= 0; }));
    while (running > 0) {
        if (drawBoard) {
            board.Draw();
        }
        std::vector<pollfd> watched = {{StopSignalFd(), POLLIN, 0}};
        std::vector<Device*> owners = {nullptr};
        for (Device& device : devices) {
            if (device.events >= 0) {
                watched.push_back({device.events, POLLIN, 0});
                owners.push_back(&device);
            }
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue; // EINTR: the signal is in the pipe
        }
        if (watched[0].revents != 0) {
            PassOnStopSignals(devices);
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents != 0 && !ReadEvents(*owners[i], options.json)) {
                Ended(*owners[i]);
                --running;
                if (options.json) {
                    PrintEnd(*owners[i]);
                }
            }
        }
    }
    if (drawBoard) {
        board.Draw();
    }
    int worst = status::kDone;
    for (const Device& device : devices) {
        worst = std::max(worst, device.status);
    }
    if (!options.json) {
        PrintTable(devices);
    }
    return StopSignal() != 0 ? status::ForSignal(StopSignal()) : worst;
}

} // namespace nr::cli
