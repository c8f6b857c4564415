#include "cli/side_by_side.h"

#include "base/overloaded.h"
#include "cli/children.h"
#include "cli/exit_status.h"
#include "cli/language.h"
#include "cli/program_name.h"
#include "cli/report.h"
#include "cli/stop_signals.h"
#include "cli/system.h"
#include "update/device_event.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

namespace nr::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The width of a device's stage on the board: what follows its port on a line of 80 columns.
constexpr std::size_t kStageWidth = 80 - 1 - 9;

// One device's process and what it has reported.
struct Device {
    std::string port;
    bool running = false; // until its output has ended
    std::string pending;
    std::unique_ptr<TextReport> text;
    DeviceState state;
    int status = -1; // until it has ended
    Clock::time_point started;
    double seconds = 0;
};

// Applies one event to what is known of the device and to its text output.
void Apply(const update::DeviceEvent& happened, DeviceState& state, TextReport* text) {
    namespace event = update::event;
    std::visit(
        base::Overloaded{
            [&](const event::Opened&) { state.stage = Tr("cli", "port opened"); },
            [&](const event::Speed& e) { state.stage = Tr("cli", "line speed %1").Arg(e.baud); },
            [&](const event::Version& e) {
                state.before = e.device;
                state.stage = Tr("cli", "device %1").Arg(state.before);
            },
            [&](const event::Loader&) { state.stage = Tr("cli", "loader ready"); },
            [&](const event::Progress& e) { state.stage = StatusLine(e.progress, kStageWidth); },
            [&](const event::Programming&) { state.stage = Tr("cli", "programming"); },
            [&](const event::Programmed& e) {
                state.after = e.version;
                state.stage = Tr("cli", "programmed");
            },
            [&](const event::Skipped& e) {
                state.after = e.version;
                state.skipped = true;
                state.stage = Tr("cli", "skipped");
            },
            [&](const event::Verified& e) {
                state.after = e.version;
                state.readBack = true;
                state.stage = e.matches ? Tr("cli", "verified") : Tr("cli", "verify failed");
            },
            [&](const event::Error& e) {
                state.message = e.message;
                state.stage = state.message;
                // As the device's own final event and record say: nothing was read back.
                if (e.status == status::kVerifyFailed && !state.readBack) {
                    state.after.clear();
                }
            },
            // The device's own final event: this process tells each device's end.
            [](const event::Finished&) {},
        },
        happened);
    if (text) {
        Tell(*text, happened);
    }
}

// text with spaces after it up to columns.
std::string Padded(const std::string& text, std::size_t columns) {
    const std::size_t taken = Columns(text);
    return text + std::string(columns > taken ? columns - taken : 0, ' ');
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
            const std::string line = Padded(device.port, 8) + " " + ForTerminal(device.state.stage);
            std::printf("\r%s\x1b[K\n", FirstColumns(line, columns > 1 ? columns - 1 : 0).c_str());
        }
        std::fflush(stdout);
        drawn_ = true;
    }

private:
    const std::vector<Device>& devices_;
    bool drawn_ = false;
};

// Takes what the device has written.
void ReadEvents(Device& device, const std::string& bytes, bool json) {
    device.pending += bytes;
    std::size_t end = 0;
    while ((end = device.pending.find('\n')) != std::string::npos) {
        // A line may end in CR LF: Windows writes text to a pipe so.
        std::string line = device.pending.substr(0, end);
        device.pending.erase(0, end + 1);
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        const std::optional<update::DeviceEvent> event = update::ReadEvent(line);
        // The device's own final event is left out: this process tells each device's end, also
        // one that the device could not tell.
        if (json && !(event && std::holds_alternative<update::event::Finished>(*event))) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        if (event) {
            Apply(*event, device.state, device.text.get());
        }
    }
}

void Ended(Device& device, int status) {
    device.running = false;
    device.status = status;
    device.seconds = std::chrono::duration<double>(Clock::now() - device.started).count();
    if (device.status == status::kDone) {
        device.state.stage =
            device.state.skipped ? Tr("cli", "skipped") : status::Outcome(status::kDone);
    } else if (device.state.message.empty()) {
        device.state.message = status::Outcome(device.status);
        device.state.stage = device.state.message;
    }
}

// Passes each stop signal that has arrived to every device still running, which stops as a
// single update does.
void PassOnStopSignals(const std::vector<Device>& devices, Children& children) {
    for (const int signal : TakeStopSignals()) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].running) {
                children.PassOn(i, signal);
            }
        }
    }
}

// A row of the table too wide for columns: its cells one after another, each whole on a line of
// its own when it does not fit after the last, the lines after the first indented; a cell wider
// than a line is broken between its words.
std::string WrappedRow(const std::vector<std::string>& row, std::size_t columns) {
    constexpr std::string_view kIndent = "  ";
    std::string text;
    std::size_t used = 0;
    for (const std::string& cell : row) {
        const std::size_t width = Columns(cell);
        if (text.empty()) {
            text = Wrapped(cell, columns, kIndent);
        } else if (used + 2 + width <= columns) {
            text += "  " + cell;
        } else {
            text += "\n" + Wrapped(std::string(kIndent) + cell, columns, kIndent);
        }
        used = Columns(text.substr(text.rfind('\n') + 1));
    }
    return text;
}

// The table of the devices, each row in columns; a row wider than that is wrapped.
void PrintTable(const std::vector<Device>& devices, std::size_t columns) {
    // A version not known shows as "-".
    const auto shown = [](const std::string& version) {
        return version.empty() ? std::string("-") : ForTerminal(version);
    };
    using Row = std::vector<std::string>;
    std::vector<Row> rows = {{Tr("cli", "port"), Tr("cli", "version before"),
                              Tr("cli", "version after"), Tr("cli", "outcome"), Tr("cli", "time")}};
    for (const Device& device : devices) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", device.seconds);
        rows.push_back({device.port, shown(device.state.before), shown(device.state.after),
                        std::to_string(device.status) + " " +
                            (device.status == status::kDone && device.state.skipped
                                 ? Tr("cli", "skipped").Text()
                                 : status::Outcome(device.status)),
                        Tr("cli", "%1 s").Arg(seconds)});
    }
    // Each column as wide as its widest cell, the outcome at least 28 columns; the last unpadded.
    std::vector<std::size_t> widths = {0, 0, 0, 28};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], Columns(row[i]));
        }
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            line += Padded(row[i], widths[i]) + "  ";
        }
        line += row.back();
        std::printf("%s\n", (Columns(line) <= columns ? line : WrappedRow(row, columns)).c_str());
    }
    std::fflush(stdout);
}

// A device's failure in full on standard error, fitted to its width when it is a terminal.
void SayFailure(const Device& device) {
    const TextScreen screen = ScreenOf(stderr);
    const std::size_t columns =
        screen.redraw ? std::max<std::size_t>(screen.columns, 2) - 1 : SIZE_MAX;
    const std::string line =
        std::string(kProgramName) + ": " + device.port + ": " + ForTerminal(device.state.message);
    std::fprintf(stderr, "%s\n", Wrapped(line, columns).c_str());
    std::fflush(stderr);
}

void PrintEnd(const Device& device) {
    JsonReport(device.port, stdout)
        .Finished(
            FinalEvent(device.status, device.state.before, device.state.after, device.seconds));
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
    if (const std::optional<update::DeviceEvent> event = update::ReadEvent(line)) {
        Apply(*event, state, text);
    }
}

int RunSideBySide(const Options& options, const std::string& password, bool terminal) {
    std::vector<Device> devices(options.ports.size());
    const std::string program = ThisProgram().string();
    Children children;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].port = options.ports[i];
        if (!options.json && !terminal) {
            devices[i].text = std::make_unique<TextReport>(devices[i].port, stdout, stderr,
                                                           TextScreen{}, options.verbosity < 0);
        }
        try {
            children.Start(
                i, program,
                [&](const std::string& passwordFile) {
                    return OneDeviceArguments(options, devices[i].port, passwordFile);
                },
                password);
            devices[i].running = true;
            devices[i].started = Clock::now();
        } catch (const std::system_error& error) {
            NotStarted(devices[i], error.what(), options.json);
        }
    }
    Board board(devices);
    const bool drawBoard = terminal && !options.json && options.verbosity >= 0;
    std::size_t running = static_cast<std::size_t>(std::count_if(
        devices.begin(), devices.end(), [](const Device& device) { return device.running; }));
    while (running > 0) {
        if (drawBoard) {
            board.Draw();
        }
        bool stopped = false;
        for (const Children::Output& output : children.Wait(stopped)) {
            Device& device = devices[output.child];
            if (!output.ended) {
                ReadEvents(device, output.bytes, options.json);
                continue;
            }
            Ended(device, children.Status(output.child));
            --running;
            if (options.json) {
                PrintEnd(device);
            }
        }
        if (stopped) {
            PassOnStopSignals(devices, children);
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
        // On a terminal each row fits its width, and a failure that the live table could show
        // only in part, or that -q left out, is said in full below.
        const std::size_t columns = ScreenOf(stdout).columns;
        PrintTable(devices, terminal ? std::max<std::size_t>(columns, 2) - 1 : SIZE_MAX);
        for (const Device& device : devices) {
            if (terminal && device.status != status::kDone) {
                SayFailure(device);
            }
        }
    }
    return StopSignal() != 0 ? status::ForSignal(StopSignal()) : worst;
}

} // namespace nr::cli
