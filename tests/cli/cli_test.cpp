// nr-fwupdate-cli as a script runs it, against simulated devices: what crosses the line (the
// devices' transcripts), its output, its exit status and the record it adds to.

#include "cli/posix_stop_signals.h"
#include "cli/report.h"
#include "cli/stop_signals.h"
#include "firmware/sha256.h"
#include "sim/simulator.h"
#include "sim/transcript_reader.h"
#include "support/lines.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <random>
#include <ranges>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace nr::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::Event;
using sim::EventsNamed;
using sim::ReadEvents;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Distinctive, so that finding it in any output or record is no accident.
constexpr std::string_view kPassword = "Kq83vTz5wR";

// A plain image of `count` S-record lines with the version stamp 2.00 in its second line.
std::string PlainImage(int count) {
    std::string text = "S00600004844521B\r\n" + nr::testing::StampLine("003230302020") + "\r\n";
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "S113%04X000102030405060708090A0B0C0D0E0F%02X\r\n", i * 16,
                      i & 0xFF);
        text += line;
    }
    return text;
}

// Called in a child before it runs the command: the stop signals at their defaults, as a
// user's shell leaves them, whatever this test inherited (a background job ignores SIGINT).
void DefaultStopSignals() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &byDefault, nullptr);
    }
    const sigset_t stops = StopSignals();
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// A program's command line and environment, made in full before a fork. This test runs
// simulated devices on threads of its own, and a child of a process with threads may call only
// async-signal-safe functions until it execs: an allocation there can wait forever on a lock that
// another thread held at the fork (the sanitizers' allocators spin on it).
class Exec {
public:
    // The environment is this process's, with `environment`'s variables set.
    Exec(const std::string& program, const std::vector<std::string>& arguments,
         const std::map<std::string, std::string>& environment)
        : program_(program), arguments_(arguments) {
        arguments_.insert(arguments_.begin(), program);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view entry = *variable;
            if (!environment.contains(std::string(entry.substr(0, entry.find('='))))) {
                environment_.emplace_back(entry);
            }
        }
        for (const auto& [name, value] : environment) {
            environment_.push_back(name + "=" + value);
        }
        argv_ = Pointers(arguments_);
        envp_ = Pointers(environment_);
    }

    // In the child: runs the program, or ends with 127.
    [[noreturn]] void Run() const {
        ::execve(program_.c_str(), argv_.data(), envp_.data());
        ::_exit(127);
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (std::string& string : strings) {
            pointers.push_back(string.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    std::string program_;
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// What a run of a program gave.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
    Clock::time_point ended;
    std::vector<EventFields> events; // the JSON lines of out
};

// Runs program with arguments in folder, with extra environment variables, reading its output
// as it comes; onLine sees each line of standard output with the process's id.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& folder, const std::map<std::string, std::string>& environment,
                   const std::function<void(const std::string&, pid_t)>& onLine = {}) {
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const Exec exec(program, arguments, environment);
    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, STDIN_FILENO);
        ::setsid(); // no terminal: the command cannot prompt
        DefaultStopSignals();
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        exec.Run();
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome run;
    std::string pending;
    pollfd watched[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (Clock::now() - started > 120s) {
            ::kill(pid, SIGKILL);
        }
        ::poll(watched, 2, 1000);
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(watched[i].fd);
                watched[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
            if (i == 0) {
                pending.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (onLine) {
                        onLine(line, pid);
                    }
                }
            }
        }
    }
    int wait = 0;
    ::waitpid(pid, &wait, 0);
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    run.ended = Clock::now();
    run.seconds = std::chrono::duration<double>(run.ended - started).count();
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        if (auto event = base::ReadJsonLine(run.out.substr(start, end - start))) {
            run.events.push_back(std::move(*event));
        }
    }
    return run;
}

// A terminal's settings in a form that a failed comparison shows.
std::string Describe(const termios& settings) {
    char text[96];
    std::snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o speed %u/%u",
                  settings.c_iflag, settings.c_oflag, settings.c_cflag, settings.c_lflag,
                  static_cast<unsigned>(::cfgetispeed(&settings)),
                  static_cast<unsigned>(::cfgetospeed(&settings)));
    std::string described = text;
    for (const cc_t c : settings.c_cc) {
        described += " " + std::to_string(c);
    }
    return described;
}

// The stop signals, each with the word that the command's messages use for it.
struct SignalCase {
    int number;
    const char* word;
};
constexpr SignalCase kSignals[] = {
    {SIGINT, "interrupted"}, {SIGTERM, "terminated"}, {SIGHUP, "hung up"}};

// How many times each signal hits each phase (at a different point each time);
// NRFW_SIGNAL_RUNS raises it for a longer run under load.
int RunsPerSignal() {
    const char* runs = std::getenv("NRFW_SIGNAL_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 2;
}

// An offset inside [0, within): run `run` of `runs` falls at a random point of its own slice, so
// that the runs together cover the whole span.
std::chrono::milliseconds OffsetInside(std::chrono::milliseconds within, int run, int runs) {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> inSlice(0, 1);
    return std::chrono::milliseconds(
        static_cast<std::int64_t>((run + inSlice(random)) * within.count() / runs));
}

// A pseudo-terminal that stands for the user's own terminal: a program runs on it, and what it
// writes there is read from the master.
class UserTerminal {
public:
    UserTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(::grantpt(master_), 0);
        EXPECT_EQ(::unlockpt(master_), 0);
        path_ = ::ptsname(master_);
    }
    ~UserTerminal() { ::close(master_); }
    UserTerminal(const UserTerminal&) = delete;
    UserTerminal& operator=(const UserTerminal&) = delete;

    const std::string& Path() const { return path_; }
    termios Settings() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(master_, &settings), 0);
        return settings;
    }
    // What has been written to the terminal since the last call.
    std::string Take() {
        std::string shown;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(master_, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        return shown;
    }

private:
    int master_ = -1;
    std::string path_;
};

// How a program runs on a user's terminal: whether it is the program's controlling terminal,
// and which of its standard descriptors are on it (the others are /dev/null).
struct OnTerminal {
    bool controlling = true;
    std::vector<int> descriptors = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
};

// Runs program on terminal as how says; out is what it wrote to the terminal. onShown sees all
// that it has written so far, with the process's id, whenever more has come.
Outcome RunOnTerminal(UserTerminal& terminal, const std::string& program,
                      const std::vector<std::string>& arguments, const fs::path& folder,
                      const std::map<std::string, std::string>& environment, const OnTerminal& how,
                      const std::function<void(const std::string&, pid_t)>& onShown = {}) {
    const Exec exec(program, arguments, environment);
    const std::string& path = terminal.Path();
    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        DefaultStopSignals();
        const int tty = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        const int none = ::open("/dev/null", O_RDWR);
        if (tty < 0 || none < 0 || ::chdir(folder.c_str()) != 0 ||
            (how.controlling && ::ioctl(tty, TIOCSCTTY, 0) != 0)) {
            ::_exit(127);
        }
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(std::ranges::count(how.descriptors, fd) != 0 ? tty : none, fd);
        }
        exec.Run();
    }
    Outcome run;
    int wait = 0;
    while (::waitpid(pid, &wait, WNOHANG) == 0) {
        if (Clock::now() - started > 60s) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(10ms);
        if (const std::string more = terminal.Take(); !more.empty()) {
            run.out += more;
            if (onShown) {
                onShown(run.out, pid);
            }
        }
    }
    run.ended = Clock::now();
    run.out += terminal.Take();
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    run.seconds = std::chrono::duration<double>(run.ended - started).count();
    return run;
}

// The events of a run with the given name.
std::vector<EventFields> Named(const Outcome& run, const std::string& name) {
    std::vector<EventFields> named;
    for (const EventFields& event : run.events) {
        if (event.at("event") == name) {
            named.push_back(event);
        }
    }
    return named;
}

// The lines of a record file, each one JSON object, and no password in them.
std::vector<EventFields> ReadRecords(const fs::path& file) {
    const std::string text = nr::testing::ReadBytes(file);
    EXPECT_THAT(text, Not(HasSubstr(std::string(kPassword))));
    std::vector<EventFields> records;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::optional<EventFields> record = base::ReadJsonLine(text.substr(start, end - start));
        EXPECT_TRUE(record) << text.substr(start, end - start);
        if (record) {
            records.push_back(std::move(*record));
        }
    }
    EXPECT_EQ(start, text.size()) << "the last line ends with a newline";
    return records;
}

// What a record's line says of one check or update: its kind and outcome ("update programmed").
std::string KindAndOutcome(const EventFields& record) {
    return record.at("kind") + " " + record.at("outcome");
}

// Simulated devices in a config home of the test's own, a working folder with rom.s, and the
// command run there with a state home of the test's own for its record.
class Command : public ::testing::Test {
protected:
    Command() {
        fs::create_directories(work());
        dir_.Write("work/rom.s", PlainImage(40));
    }

    fs::path work() const { return dir_ / "work"; }
    fs::path Transcript(int com) const { return dir_ / ("COM" + std::to_string(com) + ".jsonl"); }
    fs::path RecordFile() const { return dir_ / "state/nr-fwupdate/updates.jsonl"; }
    // The command's homes, and a locale that asks for English whatever the developer's is (an
    // empty variable counts as unset).
    std::map<std::string, std::string> Environment() const {
        return {{"XDG_CONFIG_HOME", (dir_ / "config").string()},
                {"XDG_STATE_HOME", (dir_ / "state").string()},
                {"LC_ALL", ""},
                {"LC_MESSAGES", ""},
                {"LANG", "C"}};
    }
    // The command's record.
    std::vector<EventFields> Records() const {
        std::vector<EventFields> records = ReadRecords(RecordFile());
        for (const EventFields& record : records) {
            EXPECT_EQ(record.at("program"), "command");
        }
        return records;
    }

    sim::Simulator& StartDevice(sim::Options options = {}) {
        devices_.erase(options.com);
        options.configHome = dir_ / "config";
        options.transcript = Transcript(options.com);
        auto device = std::make_unique<sim::Simulator>(options);
        device->Start();
        return *(devices_[options.com] = std::move(device));
    }

    Outcome Cli(std::vector<std::string> arguments,
                const std::function<void(const std::string&, pid_t)>& onLine = {},
                std::map<std::string, std::string> environment = {}) {
        environment.merge(Environment());
        environment.emplace("NRFW_PASSWORD", std::string(kPassword));
        return RunProgram(NR_CLI_PROGRAM, arguments, work(), environment, onLine);
    }

    nr::testing::TempDir dir_;
    std::map<int, std::unique_ptr<sim::Simulator>> devices_;
};

sim::Options Device(int com, unsigned rate = 57600) {
    sim::Options options;
    options.com = com;
    options.rate = rate;
    options.password = kPassword;
    return options;
}

// What crossed the line in order, without the times: the tool's requests as the device heard
// them (or garbled), its replies, and the image.
std::vector<std::string> LineEvents(const fs::path& transcript) {
    std::vector<std::string> events;
    for (const Event& event : ReadEvents(transcript)) {
        const std::string& name = event.at("event");
        if (name == "command") {
            events.push_back("command " + event.at("kind") + " " + event.at("rate") + " " +
                             event.at("password_ok"));
        } else if (name == "garbled") {
            events.push_back("garbled " + event.at("rate") + " " + event.at("bytes"));
        } else if (name == "reply") {
            events.push_back("reply " + event.at("text"));
        } else if (name == "image") {
            events.push_back("image " + event.at("lines") + " " + event.at("bytes") + " " +
                             event.at("sha256"));
        } else if (name == "loader_started" || name == "programming_finished") {
            events.push_back(name);
        }
    }
    return events;
}

// The times of the tool's requests, relative to the first.
std::vector<double> RequestTimes(const fs::path& transcript) {
    std::vector<double> times;
    for (const Event& event : ReadEvents(transcript)) {
        if (event.at("event") == "command" || event.at("event") == "garbled") {
            times.push_back(std::stod(event.at("t")));
        }
    }
    for (double& time : times | std::views::reverse) {
        time -= times.front();
    }
    return times;
}

// The window (driven offscreen) and the command update two equal devices: the same bytes, in
// the same order, with the same waits between the requests; the search runs 57600 -> 9600.
TEST_F(Command, UpdatesAsTheWindowDoesByteForByte) {
    StartDevice(Device(1, 9600));
    StartDevice(Device(2, 9600));
    const fs::path passwordFile = dir_.Write("password", std::string(kPassword) + "\n");
    const Outcome window = RunProgram(
        NR_DRIVE_PROGRAM, {"--password-file", passwordFile.string(), "--port", "COM 1"}, work(),
        {{"XDG_CONFIG_HOME", (dir_ / "config").string()},
         {"XDG_STATE_HOME", (dir_ / "window-state").string()},
         {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(window.status, 0) << window.err;
    const Outcome command = Cli({"--com", "2", "--password-file", passwordFile.string()});
    ASSERT_EQ(command.status, 0) << command.err;

    const std::vector<std::string> windowLine = LineEvents(Transcript(1));
    EXPECT_THAT(LineEvents(Transcript(2)), ElementsAreArray(windowLine));
    ASSERT_EQ(EventsNamed(Transcript(2), "image").size(), 1U);
    const std::vector<double> windowTimes = RequestTimes(Transcript(1));
    const std::vector<double> commandTimes = RequestTimes(Transcript(2));
    ASSERT_EQ(commandTimes.size(), windowTimes.size());
    for (std::size_t i = 0; i < windowTimes.size(); ++i) {
        EXPECT_NEAR(commandTimes[i], windowTimes[i], 0.3) << "request " << i;
    }
    // From the update request to the first image byte: LOADER after the device's delay, then
    // the session's 500 ms and 1000 ms.
    const auto gap = [](const fs::path& transcript) {
        return std::stod(EventsNamed(transcript, "image_started").at(0).at("t")) -
               std::stod(EventsNamed(transcript, "loader_started").at(0).at("t"));
    };
    EXPECT_NEAR(gap(Transcript(2)), gap(Transcript(1)), 0.2);
    EXPECT_NEAR(gap(Transcript(2)), 1.5, 0.2);
    EXPECT_EQ(devices_.at(2)->GetStatus().version, "2.00");

    // Both record the check and the update alike, but for the program and the port.
    const std::vector<EventFields> windowRecords =
        ReadRecords(dir_ / "window-state/nr-fwupdate/updates.jsonl");
    const std::vector<EventFields> commandRecords = Records();
    ASSERT_EQ(windowRecords.size(), 2U);
    ASSERT_EQ(commandRecords.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(windowRecords[i].at("program"), "window");
        for (const char* field : {"kind", "version_before", "image", "image_sha256", "image_lines",
                                  "image_bytes", "outcome", "message", "version_after"}) {
            EXPECT_EQ(commandRecords[i].at(field), windowRecords[i].at(field)) << field;
        }
    }
}

// With --json standard output holds nothing but events, in order, each with the port.
// The command speaks Japanese when the first locale variable set asks for it, English
// otherwise: its text, its usage errors (before anything else runs) and its JSON messages, whose
// names and codes stay as they are.
TEST_F(Command, SpeaksTheLanguageThatTheLocaleAsksFor) {
    sim::Options device = Device(1);
    device.password = "other";
    StartDevice(device);
    struct Says {
        std::string opened;
        std::string wrongPassword;
        std::string unknownOption;
    };
    const Says english = {"COM1: port opened (",
                          "nr-fwupdate-cli: COM1: wrong password: give the device's password in "
                          "the password file (--password-file FILE) or in NRFW_PASSWORD\n",
                          "nr-fwupdate-cli: unknown option '--fast' (see --help)\n"};
    const Says japanese = {
        "COM1: ポートを開きました (",
        "nr-fwupdate-cli: COM1: パスワードが違います。機器のパスワードをパスワード"
        "ファイル (--password-file FILE) または NRFW_PASSWORD で指定してください\n",
        "nr-fwupdate-cli: 不明なオプション '--fast' (--help を参照)\n"};
    struct Case {
        std::map<std::string, std::string> locale;
        const Says& says;
    };
    const Case cases[] = {
        {{{"LANG", "C"}}, english},
        {{{"LANG", "en_US.UTF-8"}}, english},
        {{{"LANG", "ja_JP.UTF-8"}}, japanese},
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "C"}}, japanese},
        {{{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, english},
        {{{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "en_US.UTF-8"}}, japanese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.begin()->first + "=" + c.locale.begin()->second);
        const Outcome run = Cli({"--com", "1", "--no-record"}, {}, c.locale);
        EXPECT_EQ(run.status, 4);
        EXPECT_THAT(run.out, HasSubstr(c.says.opened));
        EXPECT_EQ(run.err, c.says.wrongPassword);
        const Outcome json = Cli({"--com", "1", "--no-record", "--json"}, {}, c.locale);
        const std::vector<EventFields> errors = Named(json, "error");
        ASSERT_EQ(errors.size(), 1U) << json.out;
        EXPECT_EQ(errors[0].at("status"), "4");
        EXPECT_EQ("nr-fwupdate-cli: COM1: " + errors[0].at("message") + "\n", c.says.wrongPassword);
        const Outcome usage = Cli({"--com", "1", "--fast"}, {}, c.locale);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.err, c.says.unknownOption);
    }
}

TEST_F(Command, JsonEventsTellTheWholeUpdate) {
    StartDevice(Device(1));
    const Outcome run = Cli({"--com", "1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::size_t lines =
        static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
    ASSERT_EQ(run.events.size(), lines) << run.out;
    std::vector<std::string> names;
    for (const EventFields& event : run.events) {
        EXPECT_EQ(event.at("port"), "COM1");
        if (names.empty() || names.back() != event.at("event")) {
            names.push_back(event.at("event"));
        }
    }
    // The image's bytes are on the line long before the device has programmed them (1 s).
    EXPECT_THAT(names, ElementsAreArray({"opened", "speed", "version", "loader", "progress",
                                         "programming", "programmed", "finished"}));
    EXPECT_EQ(Named(run, "speed").at(0).at("baud"), "57600");
    EXPECT_EQ(Named(run, "version").at(0).at("device"), "Ver 1.00.03");
    EXPECT_EQ(Named(run, "version").at(0).at("device_number"), "1.00.03");
    EXPECT_EQ(Named(run, "version").at(0).at("image"), "NR-6174 Ver  2.00");
    EXPECT_EQ(Named(run, "version").at(0).at("image_number"), "2.00");
    EXPECT_EQ(Named(run, "programmed").at(0).at("version"), "NR-6174 Ver  2.00");
    EXPECT_EQ(Named(run, "programmed").at(0).at("version_number"), "2.00");
    // One device ends as each of several does.
    const EventFields& end = run.events.back();
    EXPECT_EQ(end.at("status"), "0");
    EXPECT_EQ(end.at("outcome"), "done");
    EXPECT_EQ(end.at("before_number"), "1.00.03");
    EXPECT_EQ(end.at("after_number"), "2.00");
    EXPECT_NEAR(std::stod(end.at("seconds")), run.seconds, 0.5);
    const std::vector<EventFields> progress = Named(run, "progress");
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(std::stoi(progress[i].at("percent")), std::stoi(progress[i - 1].at("percent")));
    }
    EXPECT_EQ(progress.back().at("percent"), "100");
    EXPECT_EQ(progress.back().at("lines"), "42");
    EXPECT_EQ(progress.back().at("bytes"), EventsNamed(Transcript(1), "image").at(0).at("bytes"));
    EXPECT_THAT(run.out, Not(HasSubstr(std::string(kPassword))));

    // The record: the check, then the update, each with the port, both versions and the image.
    const std::vector<EventFields> records = Records();
    ASSERT_EQ(records.size(), 2U);
    const std::string image = nr::testing::ReadBytes(work() / "rom.s");
    for (const EventFields& record : records) {
        EXPECT_THAT(record.at("time"),
                    MatchesRegex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                                 "\\.[0-9]{3}Z"));
        EXPECT_EQ(record.at("com"), "COM1");
        EXPECT_EQ(record.at("device"), (dir_ / "config/nr-fwupdate/ports/COM1").string());
        EXPECT_EQ(record.at("version_before"), "Ver 1.00.03");
        EXPECT_EQ(record.at("image"), (work() / "rom.s").string());
        EXPECT_EQ(record.at("image_sha256"), firmware::Sha256::HexOf(image));
        EXPECT_EQ(record.at("image_lines"), "42");
        EXPECT_EQ(record.at("image_bytes"), std::to_string(image.size()));
        EXPECT_EQ(record.at("version_after"), "NR-6174 Ver  2.00");
        EXPECT_EQ(record.at("schema"), "1");
    }
    EXPECT_EQ(records[0].at("version_before_number"), "1.00.03");
    EXPECT_EQ(records[1].at("version_after_number"), "2.00");
    EXPECT_EQ(KindAndOutcome(records[0]), "check connected");
    EXPECT_EQ(records[0].at("message"), "[転送開始] を押してください");
    EXPECT_EQ(KindAndOutcome(records[1]), "update programmed");
    EXPECT_EQ(records[1].at("message"), "転送が終了しました");
    // The update waits 1.5 s after LOADER alone.
    EXPECT_GT(std::stoi(records[1].at("duration_ms")), 1500);
}

// The record describes the image that was sent, even when its file changes while the command
// waits for the password: the password comes through a FIFO, written to only once the file has
// been changed.
TEST_F(Command, TheRecordDescribesTheBytesSentNotTheFileLater) {
    StartDevice(Device(1));
    const std::string sent = PlainImage(20);
    const fs::path image = dir_.Write("work/image.s", sent);
    const fs::path password = dir_ / "password";
    ASSERT_EQ(::mkfifo(password.c_str(), 0600), 0);
    std::thread typist([&] {
        std::ofstream fifo(password); // opens once the command reads, after it loaded the image
        dir_.Write("work/image.s", PlainImage(30));
        fifo << kPassword << "\n";
    });
    const Outcome run = Cli({"--com", "1", "--image", "image.s", "--password-file", password});
    typist.join();

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(EventsNamed(Transcript(1), "image").at(0).at("lines"), "22");
    const std::vector<EventFields> records = Records();
    ASSERT_EQ(records.size(), 2U);
    for (const EventFields& record : records) {
        EXPECT_EQ(record.at("image_sha256"), firmware::Sha256::HexOf(sent));
        EXPECT_EQ(record.at("image_bytes"), std::to_string(sent.size()));
        EXPECT_EQ(record.at("image_lines"), "22");
    }
}

TEST_F(Command, CheckOnlyShowsBothVersionsAndSendsNoUpdateRequest) {
    StartDevice(Device(1, 38400));
    const Outcome run = Cli({"--com", "1", "--check"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("device Ver 1.00.03, image NR-6174 Ver  2.00"));
    EXPECT_THAT(run.err, Not(HasSubstr("nrfw-trace"))) << "no trace without NRFW_TRACE";
    EXPECT_THAT(LineEvents(Transcript(1)), Not(::testing::Contains(HasSubstr("command update"))));
    const std::vector<EventFields> records = Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(KindAndOutcome(records[0]), "check connected");
}

// NRFW_TRACE=1 traces the serial calls of a whole check on standard error: the requests and
// the device's reply are there, byte for byte, but never the password they carry.
TEST_F(Command, TheTraceShowsTheRequestsButNeverThePassword) {
    StartDevice(Device(1, 38400));
    const std::string masked(kPassword.size(), '*');
    // The variable asks for the trace, and so does -v given twice.
    const std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>
        ways = {
            {{"--com", "1", "--check"}, {{"NRFW_TRACE", "1"}}},
            {{"--com", "1", "--check", "-v", "-v"}, {}},
        };
    for (const auto& [arguments, environment] : ways) {
        SCOPED_TRACE(arguments.back());
        const Outcome run = Cli(arguments, {}, environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr("\"*" + masked + "#VER\\r\\n\""));
        EXPECT_THAT(run.err, HasSubstr("Ver 1.00.03"));
        EXPECT_THAT(run.err, HasSubstr("tcsetattr(TCSANOW, 8 data bits"));
        // Not even a part of it: four of its characters in a row would already tell too much.
        for (std::size_t at = 0; at + 4 <= kPassword.size(); ++at) {
            EXPECT_THAT(run.err, Not(HasSubstr(kPassword.substr(at, 4)))) << at;
        }
    }
}

// --no-record adds nothing to the record, for one device or for several side by side.
TEST_F(Command, NoRecordWritesNoRecord) {
    StartDevice(Device(1));
    StartDevice(Device(2));
    for (const char* ports : {"1", "1,2"}) {
        const Outcome run = Cli({"--com", ports, "--check", "--no-record"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(EventsNamed(Transcript(2), "reply").size(), 1U) << "the second run checked COM2";
    EXPECT_FALSE(fs::exists(dir_ / "state"));
}

// -q leaves the outcome: the versions and the end, no progress; -v adds each device's settings
// on standard error, also from the devices of a bench.
TEST_F(Command, QuietShowsTheOutcomeAndVerboseTheSettings) {
    StartDevice(Device(1));
    StartDevice(Device(2));
    const Outcome quiet = Cli({"--com", "1", "-q"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "COM1: device Ver 1.00.03, image NR-6174 Ver  2.00\n"
                         "COM1: programmed: NR-6174 Ver  2.00\n");
    EXPECT_EQ(quiet.err, "");

    const Outcome verbose = Cli({"--com=1,2", "--check", "-v"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    for (const char* port : {"COM1", "COM2"}) {
        SCOPED_TRACE(port);
        const fs::path link = dir_ / "config/nr-fwupdate/ports" / port;
        EXPECT_THAT(verbose.err, HasSubstr(std::string(port) + ": device " + link.string()));
        EXPECT_THAT(verbose.err, HasSubstr(std::string(port) + ": image rom.s, 42 lines"));
        EXPECT_THAT(verbose.err, HasSubstr(std::string(port) +
                                           ": speed auto (57600, 9600, 38400), LOADER within "
                                           "30 s, PROGRAM within 300 s, record on"));
    }
}

// --list-ports finds a device's COM link under the config home, with the terminal it leads to,
// as text and as one JSON object a port.
TEST_F(Command, ListPortsFindsTheDevicesLink) {
    StartDevice(Device(4));
    const fs::path link = dir_ / "config/nr-fwupdate/ports/COM4";
    const std::string device = fs::canonical(link).string();

    const Outcome text = Cli({"--list-ports"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, ::testing::StartsWith("COM4 " + link.string() + " -> " + device + ": "));
    EXPECT_THAT(text.out, HasSubstr(device + ": free, may be opened\n"));

    const Outcome json = Cli({"--list-ports", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.events.size(), static_cast<std::size_t>(std::ranges::count(json.out, '\n')))
        << "each line one JSON object";
    const auto com4 = std::ranges::find_if(
        json.events, [](const EventFields& port) { return port.at("com") == "COM4"; });
    ASSERT_NE(com4, json.events.end()) << json.out;
    EXPECT_EQ(com4->at("schema"), "1");
    EXPECT_EQ(com4->at("path"), link.string());
    EXPECT_EQ(com4->at("device"), device);
    EXPECT_EQ(com4->at("in_use"), "false");
    EXPECT_EQ(com4->at("may_open"), "true");
    EXPECT_EQ(com4->at("error"), "");
}

// One device's JSON events end with its final event however it ends, the error's and the final
// event's outcome the record's word for that end where the record has one.
TEST_F(Command, OneDeviceJsonEndsWithItsFinalEvent) {
    struct Case {
        const char* name;
        std::string_view password;
        std::vector<std::string> arguments;
        int status;
        const char* outcome;
        const char* before;
    };
    const Case cases[] = {
        {"check", kPassword, {"--check"}, 0, "done", "Ver 1.00.03"},
        {"wrong password", "other", {}, 4, "wrong-password", ""},
        {"missing image", kPassword, {"--image", "none.sv"}, 8, "bad-image", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices_.clear();
        fs::remove(RecordFile());
        sim::Options options = Device(1);
        options.password = std::string(c.password);
        StartDevice(options);
        std::vector<std::string> arguments = {"--com", "1", "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome run = Cli(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        ASSERT_FALSE(run.events.empty()) << run.out;
        const EventFields& end = run.events.back();
        EXPECT_EQ(end.at("event"), "finished");
        EXPECT_EQ(end.at("status"), std::to_string(c.status));
        EXPECT_EQ(end.at("outcome"), c.outcome);
        EXPECT_EQ(end.at("before"), c.before);
        EXPECT_EQ(end.at("after"), "");
        EXPECT_EQ(Named(run, "finished").size(), 1U);
        const std::vector<EventFields> errors = Named(run, "error");
        EXPECT_EQ(errors.size(), c.status == 0 ? 0U : 1U);
        for (const EventFields& error : errors) {
            EXPECT_EQ(error.at("outcome"), c.outcome);
        }
        const std::vector<EventFields> records = Records();
        if (c.status == 4) {
            ASSERT_EQ(records.size(), 1U);
            EXPECT_EQ(records[0].at("outcome"), c.outcome);
        }
    }
}

// One run for each way it can end, with what it says and what the device saw.
TEST_F(Command, EachOutcomeHasItsExitStatus) {
    struct Case {
        const char* name;
        sim::Options device;
        std::vector<std::string> arguments;
        int status;
        const char* says;
        double atMostSeconds;
        // The record's lines (KindAndOutcome), and what the last one's message says.
        std::vector<std::string> records;
        const char* recordSays;
    };
    const auto device = [](sim::Options options) {
        return options;
    };
    const auto faulty = [](const char* fault) {
        sim::Options options = Device(1);
        sim::ParseFault(fault, options.faults);
        return options;
    };
    sim::Options otherPassword = Device(1);
    otherPassword.password = "other";
    const Case cases[] = {
        {"unknown option",
         device(Device(1)),
         {"--com", "1", "--fast"},
         2,
         "unknown option",
         1,
         {},
         ""},
        {"no port", device(Device(1)), {}, 2, "no port", 1, {}, ""},
        {"missing port",
         device(Device(1)),
         {"--port", "/nonexistent/tty"},
         3,
         "cannot open the port: /nonexistent/tty is not there (errno 2); nr-fwupdate-cli "
         "--list-ports lists the ports",
         2,
         {"check open-failed"},
         "COMポートが開けません。 /nonexistent/tty がありません。"},
        {"wrong password",
         device(otherPassword),
         {"--com", "1"},
         4,
         "wrong password: give the device's password in the password file (--password-file "
         "FILE) or in NRFW_PASSWORD",
         3,
         {"check wrong-password"},
         "パスワードが違います"},
        {"silent",
         device(faulty("silent")),
         {"--com", "1"},
         5,
         "the device does not answer: check the line speed (or leave it to the search, --speed "
         "auto), that the cable is a crossed (null-modem) one",
         11,
         {"check no-answer"},
         "機器が繋がっていません"},
        // The line goes while the image is being written: one larger than the pseudo-terminal's
        // buffer, so that writes are still to come.
        {"line vanishes",
         device(faulty("vanish=10")),
         {"--com", "1", "--image", "big.s"},
         6,
         "the adapter or the line went away (errno 5, Input/output error) during the upload "
         "after line ",
         15,
         {"check connected", "update line-failed"},
         "the adapter or the line went away"},
        // The line hangs up while nothing is written (an adapter pulled): the command ends at
        // once, long before its waits would give up.
        {"hang-up during the check",
         device(faulty("hang-up=version")),
         {"--com", "1", "--speed", "57600"},
         6,
         "the adapter or the line went away (errno 5, Input/output error) before the upload: "
         "nothing more was sent",
         3,
         {"check line-failed"},
         "the adapter or the line went away"},
        {"hang-up while waiting for LOADER",
         device(faulty("hang-up=update")),
         {"--com", "1", "--loader-timeout", "20"},
         6,
         "went away (errno 5, Input/output error) after the update request: no image line was "
         "sent, the port is closed; the device may wait in its loader and must be updated again",
         4,
         {"check connected", "update line-failed"},
         "the adapter or the line went away"},
        {"hang-up while programming",
         device(faulty("hang-up=end")),
         {"--com", "1", "--program-timeout", "20"},
         6,
         "went away (errno 5, Input/output error) after the whole image was sent, before the "
         "device answered PROGRAM",
         5,
         {"check connected", "update line-failed"},
         "the adapter or the line went away"},
        {"no loader",
         device(faulty("no-loader")),
         {"--com", "1", "--loader-timeout", "1"},
         7,
         "no LOADER within 1 s",
         5,
         {"check connected", "update timeout"},
         "no LOADER within 1 s of the update request"},
        {"no program",
         device(faulty("no-program")),
         {"--com", "1", "--program-timeout", "1"},
         7,
         "no PROGRAM within 1 s",
         6,
         {"check connected", "update timeout"},
         "no PROGRAM within 1 s of the image's end"},
        // The device answers PROGRAM, but the version read back is still its old one.
        {"version read back differs",
         device(faulty("keep-version")),
         {"--com", "1", "--verify"},
         9,
         "the device runs Ver 1.00.03, not the image's NR-6174 Ver  2.00: update it again",
         6,
         {"check connected", "update verify-failed"},
         "not the image's"},
        // No check begins without an image: nothing to record.
        {"missing image",
         device(Device(1)),
         {"--com", "1", "--image", "none.sv"},
         8,
         "none.sv",
         1,
         {},
         ""},
        {"unstamped image",
         device(Device(1)),
         {"--com", "1", "--image", "plain.s"},
         8,
         "carries no version stamp",
         1,
         {},
         ""},
        // Images that the device would not receive whole: nothing goes to it.
        {"image with an empty line",
         device(Device(1)),
         {"--com", "1", "--image", "blank.s"},
         8,
         "line 2 is empty",
         1,
         {},
         ""},
        {"image with a line too long to write",
         device(Device(1)),
         {"--com", "1", "--image", "long.s"},
         8,
         "is 4096 bytes long",
         1,
         {},
         ""},
    };
    dir_.Write("work/plain.s", "S00600004844521B\r\n");
    dir_.Write("work/blank.s", "S00600004844521B\r\n\r\n" + PlainImage(10));
    dir_.Write("work/long.s", PlainImage(10) + std::string(4096, 'F') + "\r\n");
    dir_.Write("work/big.s", PlainImage(1500));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices_.clear();
        fs::remove(RecordFile());
        StartDevice(c.device);
        const Outcome run = Cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.says));
        EXPECT_LT(run.seconds, c.atMostSeconds);
        EXPECT_THAT(run.err + run.out, Not(HasSubstr(std::string(kPassword))));
        std::vector<std::string> recorded;
        const std::vector<EventFields> records = Records();
        for (const EventFields& record : records) {
            recorded.push_back(KindAndOutcome(record));
        }
        EXPECT_EQ(recorded, c.records);
        if (!records.empty()) {
            EXPECT_THAT(records.back().at("message"), HasSubstr(c.recordSays));
        }
        if (c.status == 3) {
            EXPECT_EQ(records.at(0).at("com"), "");
            EXPECT_EQ(records.at(0).at("device"), "/nonexistent/tty");
        }
        if (c.status == 4) {
            const std::vector<Event> commands = EventsNamed(Transcript(1), "command");
            ASSERT_EQ(commands.size(), 2U) << "one resend after Err";
        }
        if (c.status == 5) {
            EXPECT_GT(run.seconds, 9.9);
        }
        if (c.status == 8) {
            EXPECT_TRUE(EventsNamed(Transcript(1), "command").empty()) << "nothing was sent";
        }
    }
}

// The device goes away (unplugged: its end of the line closes) at many points of the check,
// from the port's open on: in the wait before the first request, during the speed search and
// between its tries, waiting for an answer at a fixed speed, and across the version's answer
// into the wait for LOADER. Every run ends at once with status 6, saying that the line went
// away and what the device may hold, and the record ends the check (or the update) so. The
// watchdog (10 s) never comes into it: each run ends long before.
TEST_F(Command, ALineThatGoesAwayDuringTheCheckEndsTheCommandAtOnce) {
    struct Case {
        const char* name;
        std::function<void(sim::Options&)> device;
        std::vector<std::string> speed;
    };
    const Case cases[] = {
        {"silent device, speed search", [](sim::Options& o) { o.faults.silent = true; }, {}},
        {"silent device, fixed speed",
         [](sim::Options& o) { o.faults.silent = true; },
         {"--speed", "57600"}},
        // Answers the first try, about 1 s after the open; LOADER comes 3 s after the request.
        {"answering device", [](sim::Options& o) { o.loaderDelay = 3000ms; }, {}},
    };
    // The first try goes out 1 s after the open, the second 2 s later.
    constexpr std::chrono::milliseconds kSpan = 3200ms;
    const int runs = 6 * RunsPerSignal();
    double slowestEnd = 0;
    for (const Case& c : cases) {
        for (int point = 0; point < runs; ++point) {
            const std::chrono::milliseconds offset = OffsetInside(kSpan, point, runs);
            SCOPED_TRACE(std::string(c.name) + ", gone " + std::to_string(offset.count()) +
                         " ms after the open");
            fs::remove(RecordFile());
            sim::Options options = Device(1);
            c.device(options);
            sim::Simulator& device = StartDevice(options);
            std::vector<std::string> arguments = {"--com", "1", "--json"};
            arguments.insert(arguments.end(), c.speed.begin(), c.speed.end());
            std::optional<Clock::time_point> gone;
            const Outcome run = Cli(arguments, [&](const std::string& line, pid_t) {
                const std::optional<EventFields> event = base::ReadJsonLine(line);
                if (!gone && event && event->at("event") == "opened") {
                    std::this_thread::sleep_for(offset);
                    device.Stop();
                    gone = Clock::now();
                }
            });
            ASSERT_TRUE(gone) << run.out << run.err;
            EXPECT_EQ(run.status, 6) << run.out << run.err;
            const double endSeconds = std::chrono::duration<double>(run.ended - *gone).count();
            EXPECT_LT(endSeconds, 2.0);
            slowestEnd = std::max(slowestEnd, endSeconds);
            const std::vector<EventFields> errors = Named(run, "error");
            ASSERT_EQ(errors.size(), 1U) << run.out;
            const std::string& message = errors[0].at("message");
            EXPECT_THAT(message, HasSubstr("the adapter or the line went away (errno 5, "
                                           "Input/output error) "));
            const bool connected = !Named(run, "version").empty();
            const bool requested = message.find("after the update request") != std::string::npos;
            EXPECT_TRUE(requested || message.find("before the upload: nothing more was sent") !=
                                         std::string::npos)
                << message;
            EXPECT_TRUE(connected || !requested);
            std::vector<std::string> expected = {connected ? "check connected"
                                                           : "check line-failed"};
            if (requested) {
                expected.emplace_back("update line-failed");
            }
            std::vector<std::string> recorded;
            const std::vector<EventFields> records = Records();
            for (const EventFields& record : records) {
                recorded.push_back(KindAndOutcome(record));
            }
            EXPECT_EQ(recorded, expected);
            if (!records.empty() && records.back().at("outcome") == "line-failed") {
                EXPECT_EQ(records.back().at("message"), message);
            }
        }
    }
    // In the XML report, to see how close the ends come to the limit.
    RecordProperty("slowest_end_ms", static_cast<int>(slowestEnd * 1000));
}

// Ctrl-C while the check waits: nothing more goes out and the port is closed.
TEST_F(Command, InterruptBeforeTheUploadSendsNothingMoreAndClosesThePort) {
    sim::Options options = Device(1);
    options.faults.silent = true;
    sim::Simulator& device = StartDevice(options);
    const Outcome run = Cli({"--com", "1", "--json"}, [](const std::string& line, pid_t pid) {
        if (line.find("\"opened\"") != std::string::npos) {
            ::kill(pid, SIGINT);
        }
    });
    EXPECT_EQ(run.status, 130);
    EXPECT_THAT(Named(run, "error").at(0).at("message"), HasSubstr("before the upload"));
    EXPECT_LT(run.seconds, 2);
    EXPECT_TRUE(device.WaitUntil([](const sim::Status& s) { return !s.portOpen; }, 2s));
    EXPECT_TRUE(EventsNamed(Transcript(1), "command").empty());
    EXPECT_TRUE(EventsNamed(Transcript(1), "garbled").empty());
    const std::vector<EventFields> records = Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(KindAndOutcome(records[0]), "check interrupted");
    EXPECT_THAT(records[0].at("message"), HasSubstr("before the upload"));
}

// Ctrl-C during the upload stops it after a line: no end mark reaches the device, and the
// command says that the device holds a partial image. The progress counts what has reached the
// line; the lines written run ahead of it by what the pseudo-terminal's buffer holds (some
// 20 KB of the 64 KB), so at 40 % lines are still to be written.
TEST_F(Command, InterruptDuringTheUploadStopsAfterALineAndSaysTheImageIsPartial) {
    dir_.Write("work/rom.s", PlainImage(1500)); // larger than a pseudo-terminal's buffer
    sim::Options options = Device(1);
    options.pace = true;
    StartDevice(options);
    bool sent = false;
    const Outcome run = Cli({"--com", "1", "--json"}, [&](const std::string& line, pid_t pid) {
        const auto event = base::ReadJsonLine(line);
        if (!sent && event && event->at("event") == "progress" &&
            std::stoi(event->at("percent")) >= 40) {
            sent = true;
            ::kill(pid, SIGINT);
        }
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.status, 130);
    const std::string message = Named(run, "error").at(0).at("message");
    EXPECT_THAT(message, HasSubstr("partial image"));
    const std::vector<EventFields> progress = Named(run, "progress");
    EXPECT_LT(std::stoi(progress.back().at("lines")), 1502);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(EventsNamed(Transcript(1), "image").empty()) << "no end mark was sent";
    const std::vector<EventFields> records = Records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(KindAndOutcome(records[0]), "check connected");
    EXPECT_EQ(KindAndOutcome(records[1]), "update interrupted");
    EXPECT_THAT(records[1].at("message"), HasSubstr("partial image"));
}

// A reader that goes away (output piped into head) does not end the update halfway: the
// device would be left with part of an image.
TEST_F(Command, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    StartDevice(Device(1));
    std::map<std::string, std::string> environment = Environment();
    environment.emplace("NRFW_PASSWORD", std::string(kPassword));
    const Outcome run =
        RunProgram("/bin/bash",
                   {"-c", R"("$0" --com 1 --json | head -n 1 >/dev/null; exit "${PIPESTATUS[0]}")",
                    NR_CLI_PROGRAM},
                   work(), environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(EventsNamed(Transcript(1), "image").size(), 1U);
    const std::vector<EventFields> records = Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(KindAndOutcome(records.back()), "update programmed");
}

// Four devices side by side: two are updated; one with another password and one that never
// answers end with their own statuses without holding up the others.
TEST_F(Command, FourDevicesSideBySide) {
    sim::Options other = Device(3);
    other.password = "other";
    sim::Options silent = Device(4);
    silent.faults.silent = true;
    StartDevice(Device(1));
    StartDevice(Device(2, 9600));
    StartDevice(other);
    StartDevice(silent);
    const Outcome run = Cli({"--com", "1,2,3,4"});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_LT(run.seconds, 13);
    for (int com : {1, 2}) {
        EXPECT_EQ(EventsNamed(Transcript(com), "image").size(), 1U) << com;
        EXPECT_EQ(devices_.at(com)->GetStatus().version, "2.00") << com;
    }
    EXPECT_EQ(EventsNamed(Transcript(3), "command").size(), 2U);
    EXPECT_TRUE(EventsNamed(Transcript(4), "image").empty());

    // The table at the end: one row per port, in the order given.
    const std::size_t table = run.out.find("port  version before");
    ASSERT_NE(table, std::string::npos) << run.out;
    std::vector<std::string> rows;
    std::size_t start = run.out.find('\n', table) + 1;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        rows.push_back(run.out.substr(start, end - start));
    }
    ASSERT_EQ(rows.size(), 4U) << run.out;
    EXPECT_THAT(rows[0], ::testing::MatchesRegex(
                             "COM1 +Ver 1\\.00\\.03 +NR-6174 Ver  2\\.00 +0 done +[0-9.]+ s"));
    EXPECT_THAT(rows[1], ::testing::MatchesRegex(
                             "COM2 +Ver 1\\.00\\.03 +NR-6174 Ver  2\\.00 +0 done +[0-9.]+ s"));
    EXPECT_THAT(rows[2], ::testing::MatchesRegex("COM3 +- +- +4 wrong password +[0-9.]+ s"));
    EXPECT_THAT(rows[3], ::testing::MatchesRegex("COM4 +- +- +5 no answer +1[0-9]\\.[0-9] s"));
    EXPECT_THAT(run.err, HasSubstr("COM3: wrong password"));
    EXPECT_THAT(run.err, HasSubstr("COM4: the device does not answer"));
    EXPECT_THAT(run.err + run.out, Not(HasSubstr(std::string(kPassword))));

    // Each device's process recorded its own check and update; the parent added nothing.
    std::map<std::string, std::vector<std::string>> recorded;
    for (const EventFields& record : Records()) {
        recorded[record.at("com")].push_back(KindAndOutcome(record));
    }
    const std::map<std::string, std::vector<std::string>> expected = {
        {"COM1", {"check connected", "update programmed"}},
        {"COM2", {"check connected", "update programmed"}},
        {"COM3", {"check wrong-password"}},
        {"COM4", {"check no-answer"}},
    };
    EXPECT_EQ(recorded, expected);
}

// The names of what the tool sent in the transcript, in order: "version", "update", "image".
std::vector<std::string> Requests(const fs::path& transcript) {
    std::vector<std::string> sent;
    for (const Event& event : ReadEvents(transcript)) {
        if (event.at("event") == "command") {
            sent.push_back(event.at("kind"));
        } else if (event.at("event") == "image") {
            sent.push_back("image");
        }
    }
    return sent;
}

// --verify reads the version back on a port opened anew after PROGRAM, with a version request
// as the check sends it, and compares its number with the image's; the update's record says
// what the device answered.
TEST_F(Command, VerifyReadsTheVersionBackAfterProgram) {
    struct Case {
        const char* fault;
        int status;
        const char* matches;
        const char* outcome;
        const char* versionAfter;
    };
    const Case cases[] = {
        {nullptr, 0, "true", "update programmed", "Ver 2.00"},
        {"keep-version", 9, "false", "update verify-failed", "Ver 1.00.03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        devices_.clear();
        fs::remove(RecordFile());
        sim::Options options = Device(1);
        if (c.fault != nullptr) {
            sim::ParseFault(c.fault, options.faults);
        }
        sim::Simulator& device = StartDevice(options);
        const Outcome run = Cli({"--com", "1", "--json", "--verify"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(Requests(Transcript(1)),
                  (std::vector<std::string>{"version", "update", "image", "version"}));
        EXPECT_EQ(device.GetStatus().opens, 2) << "the read-back opens the port anew";
        const std::vector<EventFields> verified = Named(run, "verified");
        ASSERT_EQ(verified.size(), 1U) << run.out;
        EXPECT_EQ(verified[0].at("version"), c.versionAfter);
        EXPECT_EQ(verified[0].at("matches"), c.matches);
        // The device's own last event, before the final one.
        ASSERT_GE(run.events.size(), 2U) << run.out;
        EXPECT_EQ(run.events.back().at("event"), "finished");
        EXPECT_EQ(run.events.back().at("outcome"), c.status == 0 ? "done" : "verify-failed");
        EXPECT_EQ(run.events.end()[-2].at("event"), c.status == 0 ? "verified" : "error");
        const std::vector<EventFields> records = Records();
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(KindAndOutcome(records[0]), "check connected");
        EXPECT_EQ(KindAndOutcome(records[1]), c.outcome);
        EXPECT_EQ(records[1].at("version_after"), c.versionAfter);
        EXPECT_THAT(records[1].at("message"), HasSubstr(c.versionAfter));
    }
}

// A device that goes after PROGRAM, at any moment before the version request: the read-back
// tries again a few times, then gives up with 9 rather than wait on, and says so.
TEST_F(Command, VerifyGivesUpOnADeviceThatGoesAfterProgram) {
    // By its path: with its link gone, COM1 would be the machine's own /dev/ttyS0.
    const std::string link = (dir_ / "config/nr-fwupdate/ports/COM1").string();
    const int runs = RunsPerSignal();
    for (int run = 0; run < runs; ++run) {
        const auto offset = OffsetInside(800ms, run, runs);
        SCOPED_TRACE(std::to_string(offset.count()) + " ms after PROGRAM");
        devices_.clear();
        fs::remove(RecordFile());
        sim::Simulator& device = StartDevice(Device(1));
        const Outcome outcome =
            Cli({"--port", link, "--json", "--verify"}, [&](const std::string& line, pid_t) {
                if (line.find("\"programmed\"") != std::string::npos) {
                    std::this_thread::sleep_for(offset);
                    device.Stop();
                }
            });
        EXPECT_EQ(outcome.status, 9) << outcome.err;
        EXPECT_LT(outcome.seconds, 20);
        EXPECT_TRUE(Named(outcome, "verified").empty());
        const std::vector<EventFields> errors = Named(outcome, "error");
        ASSERT_EQ(errors.size(), 1U) << outcome.out;
        EXPECT_THAT(errors[0].at("message"),
                    HasSubstr("could not be read back after it programmed"));
        const std::vector<EventFields> records = Records();
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(KindAndOutcome(records[1]), "update verify-failed");
        EXPECT_EQ(records[1].at("version_after"), "");
    }
}

// --verify reads back the node that the update opened, never the port's name looked up again:
// when COM1 leads to another device by then, that device hears nothing (not the password); the
// node gone is a port that does not open, in its own words, and a node made anew under its name
// (a pseudo-terminal's number taken again) is not opened either.
TEST_F(Command, VerifyReadsBackTheNodeItUpdatedNeverTheNameAgain) {
    const fs::path ports = dir_ / "config/nr-fwupdate/ports";
    sim::Simulator& updated = StartDevice(Device(1));
    StartDevice(Device(2));
    const fs::path node = fs::canonical(ports / "COM1");
    const fs::path other = fs::canonical(ports / "COM2");
    // Pseudo-terminals made after the update's went, one of them under its number if it comes
    // free to this process first.
    std::vector<int> made;
    int renewed = -1;
    const Outcome run =
        Cli({"--com", "1", "--json", "--verify"}, [&](const std::string& line, pid_t) {
            if (line.find("\"programmed\"") == std::string::npos) {
                return;
            }
            updated.Stop(); // its link and its node go
            fs::create_symlink(other, ports / "COM1");
            for (int i = 0; i < 32 && renewed < 0; ++i) {
                const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(master, 0);
                made.push_back(master);
                if (::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                    ::ptsname(master) == node.string()) {
                    renewed = master;
                }
            }
        });
    EXPECT_EQ(run.status, 9) << run.err;
    EXPECT_EQ(Requests(Transcript(2)), std::vector<std::string>{}) << "COM2's device heard nothing";
    const std::vector<EventFields> errors = Named(run, "error");
    ASSERT_EQ(errors.size(), 1U) << run.out;
    EXPECT_THAT(errors[0].at("message"),
                MatchesRegex(".*could not be read back after it programmed \\(the port does not "
                             "open: " +
                             node.string() +
                             " (is not there \\(errno 2\\)|is no longer the node that the "
                             "update opened)\\).*"));
    if (renewed >= 0) {
        char heard[64];
        EXPECT_LE(::read(renewed, heard, sizeof heard), 0) << "the new node heard nothing";
        EXPECT_THAT(errors[0].at("message"), HasSubstr("no longer the node"));
    }
    for (const int master : made) {
        ::close(master);
    }
    EXPECT_EQ(run.events.back().at("after"), "");
}

// Each read-back try waits its full time after its own request and takes only the answer that
// follows it. A device that answers 2.5 s after a request is read back by the first try; one
// that answers 3.5 s or 4.5 s after it is too late for every try, and its late answer is never
// taken for the next try's: nothing was read back, and the final event and the record say so
// alike.
TEST_F(Command, VerifyTakesOnlyTheAnswerToItsOwnRequest) {
    struct Case {
        const char* fault;
        int status;
        int readBackRequests;
        const char* after;
    };
    const Case cases[] = {
        {"late-reply=2500", 0, 1, "Ver 2.00"},
        // The late answer comes while the port is closed between tries...
        {"late-reply=3500", 9, 3, ""},
        // ...or in the next try's wait after the open, before its request.
        {"late-reply=4500", 9, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        devices_.clear();
        fs::remove(RecordFile());
        sim::Options options = Device(1);
        sim::ParseFault(c.fault, options.faults);
        StartDevice(options);
        const Outcome run = Cli({"--com", "1", "--speed", "57600", "--json", "--verify"});
        EXPECT_EQ(run.status, c.status) << run.err;
        std::vector<std::string> expected = {"version", "update", "image"};
        expected.insert(expected.end(), static_cast<std::size_t>(c.readBackRequests), "version");
        EXPECT_EQ(Requests(Transcript(1)), expected);
        EXPECT_EQ(Named(run, "verified").size(), c.status == 0 ? 1U : 0U) << run.out;
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.back().at("after"), c.after);
        const std::vector<EventFields> records = Records();
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[1].at("version_after"), c.after);
    }
}

// --skip-if-current sends nothing to a device that already runs the image's version (the
// numbers compared: "Ver 2.00" and "NR-6174 Ver  2.00"), and updates one that does not.
TEST_F(Command, SkipIfCurrentSendsNothingToADeviceThatRunsTheImage) {
    struct Case {
        const char* deviceVersion;
        std::vector<std::string> requests;
        const char* lastEvent;
        const char* update; // the record of the update
        const char* versionAfter;
    };
    const Case cases[] = {
        {"2.00", {"version"}, "skipped", "update skipped", "Ver 2.00"},
        {"1.00.03",
         {"version", "update", "image"},
         "programmed",
         "update programmed",
         "NR-6174 Ver  2.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceVersion);
        devices_.clear();
        fs::remove(RecordFile());
        sim::Options options = Device(1);
        options.version = c.deviceVersion;
        StartDevice(options);
        const Outcome run = Cli({"--com", "1", "--json", "--skip-if-current"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Requests(Transcript(1)), c.requests);
        // The device's own last event, before the final one.
        ASSERT_GE(run.events.size(), 2U) << run.out;
        EXPECT_EQ(run.events.back().at("event"), "finished");
        EXPECT_EQ(run.events.end()[-2].at("event"), c.lastEvent);
        const std::vector<EventFields> records = Records();
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(KindAndOutcome(records[0]), "check connected");
        EXPECT_EQ(KindAndOutcome(records[1]), c.update);
        EXPECT_EQ(records[1].at("version_after"), c.versionAfter);
    }
}

// Side by side, each device is skipped or updated and verified on its own; the parent shows
// what each child reported and the table says "skipped" for the device that was.
TEST_F(Command, SideBySideSkipsTheCurrentDeviceAndVerifiesTheOther) {
    sim::Options current = Device(1);
    current.version = "2.00";
    StartDevice(current);
    StartDevice(Device(2));
    const Outcome run = Cli({"--com", "1,2", "--skip-if-current", "--verify"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Requests(Transcript(1)), std::vector<std::string>{"version"});
    EXPECT_EQ(Requests(Transcript(2)),
              (std::vector<std::string>{"version", "update", "image", "version"}));
    EXPECT_THAT(run.out, HasSubstr("COM1: the device already runs Ver 2.00: nothing was sent\n"));
    EXPECT_THAT(run.out, HasSubstr("COM2: verified: the device runs Ver 2.00\n"));
    EXPECT_THAT(run.out,
                MatchesRegex("(.|\n)*\nCOM1 +Ver 2\\.00 +Ver 2\\.00 +0 skipped +[0-9.]+ s\n"
                             "COM2 +Ver 1\\.00\\.03 +Ver 2\\.00 +0 done +[0-9.]+ s\n"));
    std::map<std::string, std::vector<std::string>> recorded;
    for (const EventFields& record : Records()) {
        recorded[record.at("com")].push_back(KindAndOutcome(record));
    }
    const std::map<std::string, std::vector<std::string>> expected = {
        {"COM1", {"check connected", "update skipped"}},
        {"COM2", {"check connected", "update programmed"}},
    };
    EXPECT_EQ(recorded, expected);
}

// The name the kernel gives each process that pid has started, as ps shows it.
std::vector<std::string> ChildNames(pid_t pid) {
    std::vector<std::string> names;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child = 0; children >> child;) {
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
        names.push_back(name);
    }
    return names;
}

// Each device's process runs under the command's own name, not as "exe".
TEST_F(Command, SideBySideDevicesRunUnderTheCommandsName) {
    for (const int com : {1, 2}) {
        sim::Options options = Device(com);
        options.pace = true;
        StartDevice(options);
    }
    std::vector<std::string> names;
    const Outcome run = Cli({"--com", "1,2", "--check"}, [&](const std::string& line, pid_t pid) {
        if (names.empty() && line.find(": port opened") != std::string::npos) {
            names = ChildNames(pid);
        }
    });
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(names.empty()) << run.out;
    for (const std::string& name : names) {
        EXPECT_EQ(name, "nr-fwupdate-cli");
    }
}

// A device whose version carries control characters cannot drive the terminal through the
// text output, alone or side by side; JSON keeps the text whole, escaped its own way.
TEST_F(Command, ADevicesControlCharactersShowEscaped) {
    for (const int com : {1, 2}) {
        sim::Options options = Device(com);
        options.version = "1\x1b[2J\x07"; // short: the reply carries the first characters only
        StartDevice(options);
    }
    for (const std::string ports : {"1", "1,2"}) {
        SCOPED_TRACE(ports);
        const Outcome run = Cli({"--com", ports, "--check"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("device Ver 1\\x1b[2J\\x07, image"));
        EXPECT_THAT(run.out + run.err, Not(HasSubstr("\x1b")));
        EXPECT_THAT(run.out + run.err, Not(HasSubstr("\x07")));
    }
    const Outcome json = Cli({"--com", "1", "--check", "--json"});
    const std::vector<EventFields> versions = Named(json, "version");
    ASSERT_EQ(versions.size(), 1U) << json.out;
    EXPECT_THAT(versions[0].at("device"), HasSubstr("Ver 1\x1b[2J\x07"));
}

// Why a password file gives no password, with exit status 2; a file that others may read still
// gives one, with a warning.
TEST_F(Command, APasswordFileThatGivesNoPasswordSaysWhy) {
    struct Case {
        const char* name;
        std::string text; // nothing: no file
        mode_t mode;
        int status;
        std::string says;
        bool warns;
    };
    const std::string file = (dir_ / "password").string();
    const Case cases[] = {
        {"missing", "", 0, 2,
         "cannot read the password file " + file + ": No such file or directory", false},
        {"folder", "", 0, 2, "cannot read the password file " + file + ": Is a directory", false},
        {"unreadable", std::string(kPassword) + "\n", 0200, 2,
         "cannot read the password file " + file + ": Permission denied", false},
        {"empty", "", 0600, 2, "the password file " + file + " is empty", false},
        {"empty first line", "\n" + std::string(kPassword) + "\n", 0600, 2,
         "the password file " + file + " begins with an empty line", false},
        {"own", std::string(kPassword) + "\n", 0600, 0, "device Ver", false},
        {"readable by all", std::string(kPassword) + "\n", 0644, 0, "device Ver", true},
        {"writable by the group", std::string(kPassword), 0620, 0, "device Ver", true},
    };
    StartDevice(Device(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        if (c.name == std::string_view("unreadable") && ::geteuid() == 0) {
            continue; // root reads any file
        }
        if (c.name == std::string_view("folder")) {
            fs::create_directory(file);
        } else if (c.mode != 0) {
            dir_.Write("password", c.text);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        const Outcome run = Cli({"--com", "1", "--check", "--password-file", file});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        const std::string warning = "nr-fwupdate-cli: warning: the password file " + file +
                                    " is open to group or others (mode " + mode + "): chmod 600 " +
                                    file + "\n";
        EXPECT_EQ(run.err.find(warning) != std::string::npos, c.warns) << run.err;
        EXPECT_EQ(run.err.find("warning") != std::string::npos, c.warns) << run.err;
        EXPECT_THAT(run.out + run.err, Not(HasSubstr(std::string(kPassword))));
    }
    fs::remove_all(file);
}

// What the command cannot make for itself (the stop signals' pipe, a device's pipes) ends it, or
// that device, with status 1 and the reason, never with a signal: the limit on open files runs
// out at a different point in each run.
TEST_F(Command, WhatItCannotMakeEndsWithStatusOneAndTheReason) {
    if (NRFW_SANITIZED) {
        GTEST_SKIP() << "a sanitizer's runtime needs open files of its own to check and to report";
    }
    std::map<std::string, std::string> environment = Environment();
    environment.emplace("NRFW_PASSWORD", std::string(kPassword));
    std::set<int> statuses;
    for (int files = 3; files <= 10; ++files) {
        SCOPED_TRACE(files);
        const Outcome run =
            RunProgram("/bin/bash",
                       {"-c", "ulimit -n " + std::to_string(files) + " && exec \"$0\" \"$@\"",
                        NR_CLI_PROGRAM, "--com", "1,2"},
                       work(), environment);
        EXPECT_LT(run.status, 128) << run.err;
        if (run.status == 1) {
            EXPECT_THAT(run.err, HasSubstr("pipe: Too many open files"));
        }
        statuses.insert(run.status);
    }
    EXPECT_TRUE(statuses.contains(1)) << "no run ran out of files where it makes a pipe";
}

// A phase of an update, for a signal to arrive in: the device and image that make it last, the
// event that begins it, the span after that event that surely lies inside the phase, and what
// the command then says the device holds.
struct Phase {
    const char* name;
    std::function<void(sim::Options&)> device;
    int imageLines;
    std::function<bool(const EventFields&)> begins;
    std::chrono::milliseconds from;
    std::chrono::milliseconds to;
    const char* deviceHolds;
    std::vector<std::string> records;
    std::vector<std::string> options = {}; // beside --com 1 --json
};

void PrintTo(const Phase& phase, std::ostream* out) {
    *out << phase.name;
}

bool IsEvent(const EventFields& event, const char* name) {
    return event.at("event") == name;
}

const Phase kPhases[] = {
    {"Check",
     [](sim::Options& device) { device.faults.silent = true; },
     40,
     [](const EventFields& event) { return IsEvent(event, "opened"); },
     0ms,
     2500ms,
     "before the upload: nothing more was sent",
     {"check interrupted"}},
    {"AwaitingLoader",
     [](sim::Options& device) { device.loaderDelay = 3000ms; },
     40,
     // The transfer is asked for as soon as the version has been shown.
     [](const EventFields& event) { return IsEvent(event, "version"); },
     100ms,
     2500ms,
     "no image line was sent, the port is closed; the device may wait in its loader",
     {"check connected", "update interrupted"}},
    // LOADER is shown as the 1.5 s wait begins.
    {"WaitBeforeTheFirstLine",
     [](sim::Options&) {},
     40,
     [](const EventFields& event) { return IsEvent(event, "loader"); },
     0ms,
     1400ms,
     "no image line was sent, the port is closed; the device may wait in its loader",
     {"check connected", "update interrupted"}},
    // 1500 lines, about 64 KB: some 11 s at the paced line's 57600 baud, far more than a
    // pseudo-terminal's buffer holds.
    {"Upload",
     [](sim::Options& device) { device.pace = true; },
     1500,
     [](const EventFields& event) { return IsEvent(event, "progress"); },
     0ms,
     1500ms,
     "the device holds a partial image and must be updated again",
     {"check connected", "update interrupted"}},
    // The progress reaches 100 % once the end mark is on the line.
    {"AwaitingProgram",
     [](sim::Options& device) { device.programTime = 4000ms; },
     40,
     [](const EventFields& event) {
         return IsEvent(event, "progress") && event.at("percent") == "100";
     },
     0ms,
     2500ms,
     "after the whole image was sent, before the device answered PROGRAM",
     {"check connected", "update interrupted"}},
    // The read-back opens the port anew and waits a second before its version request.
    {"ReadBack",
     [](sim::Options&) {},
     40,
     [](const EventFields& event) { return IsEvent(event, "programmed"); },
     0ms,
     900ms,
     "after the device answered PROGRAM, before its version was read back",
     {"check connected", "update interrupted"},
     {"--verify"}},
};

class SignalInPhase : public Command, public ::testing::WithParamInterface<Phase> {};

// SIGINT, SIGTERM and SIGHUP, each at several points of the phase: the command stops within
// about a second, closes the port with the line's settings as it found them, says what the
// device may hold, adds one "interrupted" line to the record and exits with 128 + the signal.
TEST_P(SignalInPhase, StopsAtOnceAndLeavesTheLineAsFound) {
    const Phase& phase = GetParam();
    dir_.Write("work/rom.s", PlainImage(phase.imageLines));
    const int runs = RunsPerSignal();
    double slowestStop = 0;
    for (int run = 0; run < runs; ++run) {
        for (const SignalCase& stop : kSignals) {
            const std::chrono::milliseconds offset =
                phase.from + OffsetInside(phase.to - phase.from, run, runs);
            SCOPED_TRACE(std::string(stop.word) + " " + std::to_string(offset.count()) +
                         " ms into the phase");
            fs::remove(RecordFile());
            sim::Options options = Device(1);
            phase.device(options);
            sim::Simulator& device = StartDevice(options);
            const std::string before = Describe(device.TerminalSettings());
            std::optional<Clock::time_point> signalled;
            std::vector<std::string> arguments = {"--com", "1", "--json"};
            arguments.insert(arguments.end(), phase.options.begin(), phase.options.end());
            const Outcome run = Cli(arguments, [&](const std::string& line, pid_t pid) {
                const std::optional<EventFields> event = base::ReadJsonLine(line);
                if (!signalled && event && phase.begins(*event)) {
                    std::this_thread::sleep_for(offset);
                    signalled = Clock::now();
                    ::kill(pid, stop.number);
                }
            });
            ASSERT_TRUE(signalled) << run.out << run.err;
            EXPECT_EQ(run.status, 128 + stop.number) << run.err;
            const double stopSeconds =
                std::chrono::duration<double>(run.ended - *signalled).count();
            EXPECT_LT(stopSeconds, 1.0);
            slowestStop = std::max(slowestStop, stopSeconds);
            const std::vector<EventFields> errors = Named(run, "error");
            ASSERT_EQ(errors.size(), 1U) << run.out;
            EXPECT_THAT(errors[0].at("message"), HasSubstr(std::string(stop.word) + " "));
            EXPECT_THAT(errors[0].at("message"), HasSubstr(phase.deviceHolds));
            EXPECT_EQ(errors[0].at("outcome"), "interrupted");
            // Wherever it stops, the last event is the one final event.
            EXPECT_EQ(Named(run, "finished").size(), 1U) << run.out;
            EXPECT_EQ(run.events.back().at("event"), "finished");
            EXPECT_EQ(run.events.back().at("status"), std::to_string(128 + stop.number));
            EXPECT_EQ(run.events.back().at("outcome"), "interrupted");
            EXPECT_EQ(Describe(device.TerminalSettings()), before);
            EXPECT_TRUE(device.WaitUntil([](const sim::Status& s) { return !s.portOpen; }, 1s));
            std::vector<std::string> recorded;
            for (const EventFields& record : Records()) {
                recorded.push_back(KindAndOutcome(record));
            }
            EXPECT_EQ(recorded, phase.records);
            const bool wholeImage = std::string(phase.name) == "AwaitingProgram" ||
                                    std::string(phase.name) == "ReadBack";
            EXPECT_EQ(EventsNamed(Transcript(1), "image").size(), wholeImage ? 1U : 0U);
        }
    }
    // In the XML report, to see how close the stops come to the limit.
    RecordProperty("slowest_stop_ms", static_cast<int>(slowestStop * 1000));
}

INSTANTIATE_TEST_SUITE_P(Phases, SignalInPhase, ::testing::ValuesIn(kPhases),
                         [](const ::testing::TestParamInfo<Phase>& info) {
                             return std::string(info.param.name);
                         });

// A signal that the command was started to ignore (nohup) stays ignored: SIGHUP changes
// nothing, and a later SIGINT still stops it.
TEST_F(Command, ASignalStartedIgnoredStaysIgnored) {
    sim::Options options = Device(1);
    options.faults.silent = true;
    StartDevice(options);
    std::map<std::string, std::string> environment = Environment();
    environment.emplace("NRFW_PASSWORD", std::string(kPassword));
    bool signalled = false;
    const Outcome run =
        RunProgram("/bin/bash", {"-c", R"(trap '' HUP; exec "$0" --com 1 --json)", NR_CLI_PROGRAM},
                   work(), environment, [&](const std::string& line, pid_t pid) {
                       if (!signalled && line.find("\"opened\"") != std::string::npos) {
                           signalled = true;
                           ::kill(pid, SIGHUP);
                           std::this_thread::sleep_for(300ms);
                           ::kill(pid, SIGINT);
                       }
                   });
    ASSERT_TRUE(signalled) << run.err;
    EXPECT_EQ(run.status, 130) << run.out;
    const std::vector<EventFields> records = Records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(KindAndOutcome(records[0]), "check interrupted");
    EXPECT_THAT(records[0].at("message"), HasSubstr("interrupted before the upload"));
}

// A signal at the password prompt ends it with the terminal's echo back on and nothing sent.
TEST_F(Command, SignalAtThePromptRestoresTheEcho) {
    StartDevice(Device(1));
    for (const SignalCase& stop : kSignals) {
        SCOPED_TRACE(stop.word);
        UserTerminal terminal;
        const std::string before = Describe(terminal.Settings());
        bool quiet = false;
        bool signalled = false;
        const Outcome run =
            RunOnTerminal(terminal, NR_CLI_PROGRAM, {"--com", "1"}, work(), Environment(),
                          OnTerminal{}, [&](const std::string& shown, pid_t pid) {
                              if (!signalled && shown.find("password: ") != std::string::npos) {
                                  quiet = (terminal.Settings().c_lflag & ECHO) == 0;
                                  signalled = true;
                                  ::kill(pid, stop.number);
                              }
                          });
        ASSERT_TRUE(signalled) << run.out;
        EXPECT_TRUE(quiet) << "the prompt turned the echo off";
        EXPECT_EQ(run.status, 128 + stop.number) << run.out;
        EXPECT_THAT(run.out,
                    HasSubstr(std::string(stop.word) + " before the check: nothing was sent"));
        EXPECT_EQ(Describe(terminal.Settings()), before);
    }
    EXPECT_TRUE(EventsNamed(Transcript(1), "command").empty());
    EXPECT_FALSE(fs::exists(RecordFile())) << "no check began";
}

// The user's own terminal is never taken for a device: the controlling terminal under any name,
// or the terminal of the program's standard input, output or error, is refused before a byte is
// written to it; a simulated device beside it still works.
TEST_F(Command, TheUsersOwnTerminalIsNoDevice) {
    StartDevice(Device(1));
    UserTerminal own;
    UserTerminal other;
    struct Case {
        const char* name;
        std::string port;
        UserTerminal& runsOn;
        OnTerminal how;
        int status;
    };
    const Case cases[] = {
        {"/dev/tty", "/dev/tty", own, {}, 3},
        {"the terminal it runs on", own.Path(), own, {}, 3},
        {"its controlling terminal alone", own.Path(), own, {true, {}}, 3},
        {"its standard error alone", other.Path(), other, {false, {STDERR_FILENO}}, 3},
        {"a simulated device", "COM1", own, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(RecordFile());
        const std::string before = Describe(c.runsOn.Settings());
        const std::vector<std::string> port = c.port.starts_with('/')
                                                  ? std::vector<std::string>{"--port", c.port}
                                                  : std::vector<std::string>{"--com", "1"};
        std::vector<std::string> arguments = port;
        arguments.push_back("--check");
        std::map<std::string, std::string> environment = Environment();
        environment.emplace("NRFW_PASSWORD", std::string(kPassword));
        const Outcome run =
            RunOnTerminal(c.runsOn, NR_CLI_PROGRAM, arguments, work(), environment, c.how);
        const std::string& shown = run.out;
        EXPECT_EQ(run.status, c.status) << shown;
        EXPECT_THAT(shown, Not(HasSubstr(std::string(kPassword))));
        EXPECT_THAT(shown, Not(HasSubstr("#VER")));
        EXPECT_EQ(Describe(c.runsOn.Settings()), before);
        const std::vector<EventFields> records = Records();
        ASSERT_EQ(records.size(), 1U);
        if (c.status == 3) {
            if (!c.how.descriptors.empty()) {
                EXPECT_THAT(shown, HasSubstr("cannot open the port: "));
                EXPECT_THAT(shown, HasSubstr("is the terminal this program runs on"));
            }
            EXPECT_EQ(KindAndOutcome(records[0]), "check open-failed");
            EXPECT_THAT(records[0].at("message"), HasSubstr("このプログラムを動かしている端末"));
        } else {
            EXPECT_EQ(KindAndOutcome(records[0]), "check connected");
        }
    }
}

// Side by side on a terminal, with and without the live table, 40 and 80 columns wide: a
// device's failure is said in full below the table, broken only between words, and every line
// after the live table (the final table's rows, wrapped by whole cells, and the failure) fits
// the width.
TEST_F(Command, SideBySideOnATerminalSaysEveryFailureInFull) {
    const std::string failure =
        "nr-fwupdate-cli: COM2: the device runs Ver 1.00.03, not the image's NR-6174 Ver 2.00: "
        "update it again";
    for (const int columns : {40, 80}) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::to_string(columns) + (quiet ? " columns, -q" : " columns"));
            devices_.clear();
            StartDevice(Device(1));
            sim::Options keeps = Device(2);
            sim::ParseFault("keep-version", keeps.faults);
            StartDevice(keeps);
            UserTerminal terminal;
            std::map<std::string, std::string> environment = Environment();
            environment["NRFW_PASSWORD"] = std::string(kPassword);
            environment["TERM"] = "xterm";
            environment["COLUMNS"] = std::to_string(columns);
            std::vector<std::string> arguments = {"--com", "1,2", "--verify", "--no-record"};
            if (quiet) {
                arguments.push_back("-q");
            }
            const Outcome run = RunOnTerminal(terminal, NR_CLI_PROGRAM, arguments, work(),
                                              environment, OnTerminal{});
            EXPECT_EQ(run.status, 9) << run.out;
            // What follows the live table's last drawing, as the terminal shows it.
            const std::size_t header = run.out.rfind("port ");
            ASSERT_NE(header, std::string::npos) << run.out;
            std::string below = run.out.substr(header);
            std::erase(below, '\r');
            // Its lines joined, every run of spaces as one: a word broken would show a space.
            std::string joined;
            for (const std::string& line : nr::testing::LinesOf(below)) {
                EXPECT_LE(Columns(line), static_cast<std::size_t>(columns - 1)) << line;
                EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
                for (const char c : line + " ") {
                    if (c != ' ' || (!joined.empty() && joined.back() != ' ')) {
                        joined += c;
                    }
                }
            }
            EXPECT_THAT(joined, HasSubstr(failure)) << below;
            EXPECT_THAT(joined, HasSubstr("COM1 Ver 1.00.03")) << below;
        }
    }
}

// SIGTERM to the parent of a side-by-side update, at several points from the checks to the
// uploads: it passes the signal to every device's process, waits for them all, shows them all,
// and exits with 143; each device's process stops as a single update does, closes its port with
// the line's settings as it found them, and records its own device.
TEST_F(Command, SideBySideParentPassesTheSignalOnAndWaitsForEveryDevice) {
    dir_.Write("work/rom.s", PlainImage(1500));
    const int runs = RunsPerSignal();
    for (int run = 0; run < runs; ++run) {
        for (const bool json : {true, false}) {
            // After both ports are open: in the checks, the waits for LOADER and the uploads.
            const std::chrono::milliseconds offset = OffsetInside(5000ms, run, runs);
            SCOPED_TRACE((json ? "json, " : "text, ") + std::to_string(offset.count()) + " ms");
            fs::remove(RecordFile());
            std::map<int, std::string> before;
            for (const int com : {1, 2}) {
                sim::Options options = Device(com);
                options.pace = true;
                before[com] = Describe(StartDevice(options).TerminalSettings());
            }
            std::set<std::string> opened;
            bool signalled = false;
            std::vector<std::string> arguments = {"--com", "1,2"};
            if (json) {
                arguments.push_back("--json");
            }
            const Outcome run = Cli(arguments, [&](const std::string& line, pid_t pid) {
                for (const char* port : {"COM1", "COM2"}) {
                    const std::string open =
                        json ? "\"port\":\"" + std::string(port) + "\",\"event\":\"opened\""
                             : std::string(port) + ": port opened";
                    if (line.find(open) != std::string::npos) {
                        opened.insert(port);
                    }
                }
                if (!signalled && opened.size() == 2) {
                    std::this_thread::sleep_for(offset);
                    signalled = true;
                    ::kill(pid, SIGTERM);
                }
            });
            ASSERT_TRUE(signalled) << run.out << run.err;
            EXPECT_EQ(run.status, 143) << run.err;
            for (const int com : {1, 2}) {
                // A device's process left running would hold its port for seconds more.
                EXPECT_TRUE(devices_.at(com)->WaitUntil(
                    [](const sim::Status& s) { return !s.portOpen; }, 1s))
                    << "COM" << com;
                EXPECT_EQ(Describe(devices_.at(com)->TerminalSettings()), before[com]);
                EXPECT_TRUE(EventsNamed(Transcript(com), "image").empty());
            }
            if (json) {
                const std::vector<EventFields> finished = Named(run, "finished");
                ASSERT_EQ(finished.size(), 2U) << run.out;
                for (const EventFields& device : finished) {
                    EXPECT_EQ(device.at("status"), "143") << device.at("port");
                    EXPECT_EQ(device.at("outcome"), "interrupted") << device.at("port");
                }
            } else {
                EXPECT_THAT(run.out, ::testing::ContainsRegex("COM1 .* 143 terminated"));
                EXPECT_THAT(run.out, ::testing::ContainsRegex("COM2 .* 143 terminated"));
                EXPECT_THAT(run.err, HasSubstr("COM1: terminated "));
                EXPECT_THAT(run.err, HasSubstr("COM2: terminated "));
            }
            // Each device's last record, and only that one, is its interrupted check or update.
            std::map<std::string, std::vector<std::string>> outcomes;
            for (const EventFields& record : Records()) {
                outcomes[record.at("com")].push_back(record.at("outcome"));
            }
            for (const char* port : {"COM1", "COM2"}) {
                const std::vector<std::string>& seen = outcomes[port];
                EXPECT_EQ(std::ranges::count(seen, "interrupted"), 1) << port;
                EXPECT_TRUE(!seen.empty() && seen.back() == "interrupted") << port;
            }
        }
    }
}

} // namespace
} // namespace nr::cli
