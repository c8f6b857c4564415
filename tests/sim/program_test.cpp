// nr-sim run as a program.
#include "sim_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <thread>

namespace nr::sim::testing {
namespace {

// nr-sim running in a child process, its standard output and errors read through pipes.
class Program {
public:
    // Whether anyone reads the program's standard output.
    enum class Output { kRead, kNobodyReads };

    // Starts the program with its output and errors on two pipes. The pipes are close-on-exec, but
    // the copies made by dup2 are not, so the new program keeps just its standard streams and
    // holds no spare pipe ends that would delay an end of file.
    explicit Program(const std::vector<std::string>& arguments, Output output = Output::kRead) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        if (output == Output::kNobodyReads) {
            // Closed before the child starts, so that its first line meets a pipe without reader.
            ::close(out[0]);
            // Marks the end as gone so that out_ does not take over a closed descriptor. FirstLine
            // and RestOfOutput have nothing to read in this mode.
            out[0] = -1;
        }
        pid_ = ::fork();
        // In the child this branch does not return: either execv replaces the process or it ends
        // with status 127. _exit skips the exit handlers and buffers inherited from the test
        // process.
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // The pointers borrow from the arguments, which stay alive until execv. The casts are
            // there because execv takes pointers to non-const characters, and the list must end
            // with a null pointer.
            std::vector<char*> argv{const_cast<char*>(NR_SIM_PROGRAM)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(NR_SIM_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its write ends just above. The child's are then the only ones
        // left, and the reads below see the end of file when the child exits.
        out_.Reset(out[0]);
        err_.Reset(err[0]);
    }
    // Kills and collects the child only if Wait has not done so. Once it is collected its process
    // number may belong to another process, which must not be killed.
    ~Program() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Standard output up to the first line break (or its end), within the timeout.
    std::string FirstLine(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char c;
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls in slices of 50 ms so that the deadline is looked at again even if nothing
            // arrives. On a timeout the part of the line read so far is returned.
            pollfd input{out_.Get(), POLLIN, 0};
            if (::poll(&input, 1, 50) == 1) {
                // Reads one byte at a time, so that nothing after the line break is taken away
                // from a later RestOfOutput.
                if (::read(out_.Get(), &c, 1) != 1 || c == '\n') {
                    return line;
                }
                line += c;
            }
        }
        return line;
    }
    std::string RestOfOutput() { return ReadToEnd(out_.Get()); }
    // Everything written to standard error; waits for the program to close it.
    std::string Errors() { return ReadToEnd(err_.Get()); }
    void Signal(int signal) { ::kill(pid_, signal); }
    // The exit status, or nothing if the program is still running after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        // Asks every 10 ms without blocking. The status is kept in status_, because a child can be
        // collected only once; later calls return the kept value at once.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (!status_) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A death by signal is reported as a shell does it, 128 plus the number: SIGKILL,
                // 9, gives 137. It can then not be mistaken for a clean exit with 0.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() > deadline) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }

private:
    // Reads until the program closes the pipe, or gives up when it writes nothing for 10 s.
    static std::string ReadToEnd(int fd) {
        std::string text;
        char buffer[4096];
        // poll also returns 1 when the other end is closed; read then gives 0 and the loop ends.
        // The 10 s apply to each wait and not to the whole text.
        for (pollfd input{fd, POLLIN, 0}; ::poll(&input, 1, 10'000) == 1;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    pid_t pid_ = -1;
    base::UniqueFd out_;
    base::UniqueFd err_;
    // Empty until Wait has collected the child; the destructor relies on this to know whether
    // there is still a process to end.
    std::optional<int> status_;
};

constexpr std::string_view kListening = "listening on ";

TEST(Program, WithOnceRunsOneUpdateAndExitsWhenTheToolLetsGo) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path transcript = dir.path() / "run.jsonl";
    const fs::path password_file = dir.path() / "password";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts. The line break is not part of the password: the requests below are
    // accepted without it.
    std::ofstream(password_file) << "s3cret-pw\n";
    Program program({"--config-home", home.string(), "--com", "3", "--password-file",
                     password_file.string(), "--firmware-version", "9.99", "--transcript",
                     transcript.string(), "--once"});
    const fs::path link = home / "nr-fwupdate" / "ports" / "COM3";
    ASSERT_EQ(program.FirstLine(5s), std::string(kListening) + link.string());

    {
        // The port is open only within this block. Leaving it closes the port, which is what lets
        // a program started with --once exit.
        Client client(link);
        client.Write(VersionRequest("s3cret-pw"));
        EXPECT_EQ(client.ReadUntil(">", 2s), "\r\nNR-6174:Ver 9.99\r\n>");
        client.Write(UpdateRequest("s3cret-pw"));
        ASSERT_EQ(client.ReadUntil("LOADER\r\n", 2s), "\r\nLOADER\r\n");
        client.Write(ImageBytes(StampedImage("003130322020")));
        EXPECT_EQ(client.ReadUntil("PROGRAM\r\n", 3s), "\r\nPROGRAM\r\n");
        // Programmed, but the tool still has the port: the device stays.
        EXPECT_FALSE(program.Wait(200ms));
    }
    EXPECT_EQ(program.Wait(3s), 0);
    // symlink_status looks at the link itself. A plain exists would follow it and also be false
    // for a link left behind whose terminal is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(EventsNamed(transcript, "programming_finished").size(), 1u);
    // The password was read from a file and sent in two requests, yet no part of the run may write
    // it to the transcript.
    EXPECT_EQ(ReadBytes(transcript).find("s3cret"), std::string::npos);
}

TEST(Program, StopsCleanlyOnSignalsAndRemovesItsTemporaryHome) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Program program({});
        const std::string line = program.FirstLine(5s);
        ASSERT_EQ(line.substr(0, kListening.size()), kListening) << line;
        const fs::path link = line.substr(kListening.size());
        EXPECT_EQ(link.filename(), "COM1");
        // Without --config-home the printed path is the only way to learn the temporary home.
        // Three steps up from nr-fwupdate/ports/COM1 lead to it.
        const fs::path home = link.parent_path().parent_path().parent_path();
        ASSERT_TRUE(fs::is_symlink(link));
        {
            Client client(link); // the demo password is the default
            client.Write(VersionRequest(kPassword));
            EXPECT_EQ(client.ReadUntil(">", 2s), "\r\nNR-6174:Ver 1.00.03\r\n>");
        }
        program.Signal(signal);
        // The signal must be handled and not just end the process: an unhandled SIGTERM, 15, would
        // show here as 143.
        EXPECT_EQ(program.Wait(3s), 0) << signal;
        EXPECT_FALSE(fs::exists(home)) << home;
    }
}

// Nobody reads what it prints: it runs on, and still cleans up when it is stopped.
TEST(Program, OutlivesAReaderOfItsOutputThatHasGone) {
    TempDir dir;
    const fs::path link = dir.path() / "nr-fwupdate" / "ports" / "COM1";
    Program program({"--config-home", dir.path().string()}, Program::Output::kNobodyReads);
    // The first line cannot be read in this mode, so the appearance of the link is the sign that
    // the device is ready.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::is_symlink(link));
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; Wait
    // would then return 128 + 13 = 141 instead of nothing.
    EXPECT_EQ(program.Wait(300ms), std::nullopt) << "it has printed its first line by now";
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(3s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// The transcript is written only to a regular file: a link might point anywhere, and a FIFO
// (even one with a reader) or a device is no transcript.
TEST(Program, RefusesATranscriptThatIsNotARegularFile) {
    TempDir dir;
    const fs::path target = dir.Write("target", "kept");
    fs::create_symlink(target, dir.path() / "link.jsonl");
    const fs::path fifo = dir.path() / "fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets this open return although nobody writes yet. With a reader in place the
    // program could open the FIFO for writing, so the refusal has to come from the kind of file.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const char* name : {"link.jsonl", "fifo.jsonl"}) {
        SCOPED_TRACE(name);
        const fs::path home = dir.path() / "home";
        const fs::path transcript = dir.path() / name;
        Program program({"--config-home", home.string(), "--transcript", transcript.string()});
        // Status 1 stands apart from the 2 of a bad command line. Stopping here on a failure also
        // avoids Errors waiting for a program that is still running.
        ASSERT_EQ(program.Wait(3s), 1);
        const std::string errors = program.Errors();
        EXPECT_NE(errors.find("transcript " + transcript.string()), std::string::npos) << errors;
        // The refusal must leave no port behind, so that no tool finds a device that is not
        // running.
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / "nr-fwupdate" / "ports" / "COM1")));
    }
    ::close(reader);
    EXPECT_EQ(ReadBytes(target), "kept");
}

TEST(Program, HelpDescribesEveryOptionAndFault) {
    Program program({"--help"});
    // The output is read to its end before the wait, so a long help text cannot fill the pipe and
    // keep the program from exiting.
    const std::string help = program.RestOfOutput();
    EXPECT_EQ(program.Wait(3s), 0);
    for (const char* word :
         {"--config-home", "--com",      "--rate",       "--password",   "--password-file",
          "--version",     "--pace",     "--fault",      "--transcript", "--firmware-version",
          "--once",        "--help",     "silent",       "err-always",   "err-once",
          "split",         "chatter",    "nul",          "burst",        "wrong-rate-garbage",
          "no-loader",     "no-program", "keep-version", "slow-program", "vanish",
          "late-reply",    "hang-up=AT", "hold=BYTES:MS"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

TEST(Program, RefusesABadCommandLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "loud"}, {"--fault", "vanish"}, {"--com"},       {"--rate", "fast"},
        {"--bogus"},         {"--com", "0"},        {"--rate", "0"}, {"--password", ""},
        {"--com=0"},         {"--pace=yes"},        {"-x"},
    };
    for (const auto& arguments : cases) {
        Program program(arguments);
        // A refused command line prints nothing on standard output, so a caller waiting for the
        // "listening on" line gets an end of file instead.
        EXPECT_EQ(program.RestOfOutput(), "") << arguments[0];
        EXPECT_EQ(program.Wait(3s), 2) << ::testing::PrintToString(arguments);
        const std::string errors = program.Errors();
        // Exactly one line: the prefix, the reason and the hint. Counting the line breaks rules
        // out a usage text printed along with it.
        EXPECT_TRUE(errors.starts_with("nr-sim: ") && errors.ends_with(" (see --help)\n") &&
                    std::count(errors.begin(), errors.end(), '\n') == 1)
            << errors;
    }
}

// --help and --version answer on standard output; an unknown option is one line on standard
// error.
TEST(Program, AnswersHelpAndVersionAndRefusesUnknownOptions) {
    using ::testing::Eq;
    using ::testing::IsEmpty;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        ::testing::Matcher<const std::string&> out;
        ::testing::Matcher<const std::string&> err;
    };
    const auto version = Eq(std::string("nr-sim " NRFW_VERSION "\n"));
    const auto unknown = Eq(std::string("nr-sim: unknown option '--frobnicate' (see --help)\n"));
    const auto stray = Eq(std::string("nr-sim: unexpected argument 'COM1' (see --help)\n"));
    // An unknown option wins even after --version, so the whole command line must be checked
    // before anything is answered. Other valid options before --version do not change its answer.
    const std::vector<Case> cases = {
        {{"--help"}, 0, ::testing::StartsWith("usage: nr-sim [OPTION]...\n"), IsEmpty()},
        {{"-h"}, 0, ::testing::StartsWith("usage: nr-sim [OPTION]...\n"), IsEmpty()},
        {{"--version"}, 0, version, IsEmpty()},
        {{"--pace", "--version"}, 0, version, IsEmpty()},
        {{"--frobnicate"}, 2, IsEmpty(), unknown},
        {{"--version", "--frobnicate"}, 2, IsEmpty(), unknown},
        {{"COM1"}, 2, IsEmpty(), stray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Program program(c.arguments);
        // The wait comes before the reads: if the program took the arguments as a request to run,
        // reading to the end would hold up the test until ReadToEnd gives up.
        const std::optional<int> status = program.Wait(3s);
        EXPECT_EQ(status, c.status);
        if (!status) {
            continue; // a device started by mistake keeps its output open
        }
        EXPECT_THAT(program.RestOfOutput(), c.out);
        EXPECT_THAT(program.Errors(), c.err);
    }
}

TEST(Program, ReportsTheFirmwareVersionItIsGiven) {
    TempDir dir;
    Program program({"--config-home", dir.path().string(), "--firmware-version", "2.00.01"});
    const std::string line = program.FirstLine(5s);
    ASSERT_EQ(line.substr(0, kListening.size()), kListening) << line;
    {
        // The link is taken from the printed line, and the client is closed at the end of the
        // block. Without --once that does not stop the program, so the signal below has to.
        Client client(line.substr(kListening.size()));
        client.Write(VersionRequest(kPassword));
        EXPECT_EQ(client.ReadUntil(">", 2s), "\r\nNR-6174:Ver 2.00.01\r\n>");
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(3s), 0);
}

} // namespace
} // namespace nr::sim::testing
