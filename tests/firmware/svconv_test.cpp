// nr-svconv run as a program, the way the demo and the release scripts use it.

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data_file.h"
#include "firmware/line_store.h"
#include "firmware/scramble.h"
#include "support/lines.h"

namespace nr::firmware {
namespace {

using testing::DataFile;
using testing::LinesOf;
using testing::ReadBytes;
using testing::TempDir;

struct Outcome {
    // Stays -1 if the program could not be started or was ended by a signal.
    int exitCode = -1;
    int signal = 0; // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Starts nr-svconv with the arguments (no shell), its output and errors caught in files of
// `dir`; -1 if it cannot be started.
pid_t StartSvconv(const TempDir& dir, std::vector<std::string> args) {
    // By convention the first argument is the program itself, so the caller's arguments begin at
    // index 1.
    args.insert(args.begin(), NR_SVCONV);
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These pointers lead into the strings of `args`, so `args` must not change between here
        // and the spawn.
        argv.push_back(arg.data());
    }
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const auto outFile = dir / "svconv.stdout";
    const auto errFile = dir / "svconv.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened on files, not pipes, so the program cannot block on a full
    // pipe while nobody reads its output.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, NR_SVCONV, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so anything but 0 means that no process was
    // started.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << NR_SVCONV;
        return -1;
    }
    return pid;
}

// Waits for nr-svconv started in `dir` to end, and takes away the files of its output.
Outcome FinishSvconv(const TempDir& dir, pid_t pid) {
    Outcome outcome;
    // Passing -1 on to waitpid would make it wait for any child instead of a particular one.
    if (pid < 0) {
        return outcome;
    }
    int status = 0;
    // Waiting comes first: only after the program has ended are its two output files complete.
    waitpid(pid, &status, 0);
    // The exit code and the signal number are each meaningful only for their own way of ending,
    // hence the check before each.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const auto outFile = dir / "svconv.stdout";
    const auto errFile = dir / "svconv.stderr";
    outcome.out = ReadBytes(outFile);
    outcome.err = ReadBytes(errFile);
    // With the captured output removed, FilesIn shows only what the test and nr-svconv themselves
    // left in the folder.
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return outcome;
}

// Runs the program to its end; tests that must act while it is running call the two halves
// separately.
Outcome RunSvconv(const TempDir& dir, std::vector<std::string> args) {
    return FinishSvconv(dir, StartSvconv(dir, std::move(args)));
}

std::vector<std::filesystem::path> FilesIn(const TempDir& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files.push_back(entry.path().filename());
    }
    // A directory is listed in no particular order, so the names are sorted to make them
    // comparable with a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SvconvTest, ScrambleThenDescrambleGivesBackTheLines) {
    TempDir dir;
    const std::string highBytes = "\x80\xf0\xff\x01";
    // Mixed breaks on purpose: LF ends the first line, the first CR the second, the second CR an
    // empty third, and "S9" has no break at all.
    const auto plain = dir.Write("image.s", "S0\nS1 " + highBytes + "\r\rS9");

    ASSERT_EQ(RunSvconv(dir, {"scramble", plain, dir / "image.sv"}).exitCode, 0);
    ASSERT_EQ(RunSvconv(dir, {"descramble", dir / "image.sv", dir / "back.s"}).exitCode, 0);

    const std::vector<std::string> lines{"S0", "S1 " + highBytes, "", "S9"};
    // Whatever the breaks were, the output ends every line with CR LF, including the last. The
    // empty line contributes only its break, which is why two stand together.
    EXPECT_EQ(ReadBytes(dir / "image.sv"), ScrambleLine(lines[0]) + "\r\n" +
                                               ScrambleLine(lines[1]) + "\r\n\r\n" +
                                               ScrambleLine(lines[3]) + "\r\n");
    EXPECT_EQ(ReadBytes(dir / "back.s"), "S0\r\nS1 " + highBytes + "\r\n\r\nS9\r\n");

    // Reads the written image back through LineStore and AnTextConv, to show that the program and
    // the library agree on the format.
    LineStore loaded;
    loaded.LoadFromFile(dir / "image.sv");
    AnTextConv(loaded);
    EXPECT_EQ(LinesOf(loaded), lines);
}

TEST(SvconvTest, ScramblesTheSampleIntoTheSampleScrambledImage) {
    TempDir dir;
    ASSERT_EQ(RunSvconv(dir, {"scramble", DataFile("sample.s"), dir / "rom.sv"}).exitCode, 0);
    ASSERT_EQ(RunSvconv(dir, {"descramble", DataFile("sample.sv"), dir / "rom.s"}).exitCode, 0);

    EXPECT_EQ(ReadBytes(dir / "rom.sv"), ReadBytes(DataFile("sample.sv")));
    EXPECT_EQ(ReadBytes(dir / "rom.s"), ReadBytes(DataFile("sample.s")));

    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new output gets the usual mode of a created file: with a mask of 022, 0666 becomes 0644.
    EXPECT_EQ(std::filesystem::status(dir / "rom.sv").permissions(),
              static_cast<std::filesystem::perms>(0666 & ~mask));
}

// A line whose converted form would hold CR or LF: the whole conversion is refused, naming the
// line, and nothing is written, not even a temporary file.
struct RefusalCase {
    std::string name;
    std::string command;
    // The input line, free of breaks itself, that `command` would turn into one holding CR or LF.
    std::string badLine;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SvconvRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SvconvRefusalTest, RefusesALineThatWouldSplitAndWritesNothing) {
    const std::string& bad = GetParam().badLine;
    // A break already in the input would be split on loading, and the refusal under test would
    // never be reached.
    ASSERT_EQ(bad.find_first_of("\r\n"), std::string::npos) << "the input line itself splits";
    TempDir dir;
    const auto in = dir.Write("in", "S0030000FC\r\nS1130000\r\n" + bad + "\r\nS9030000FC\r\n");

    const Outcome outcome = RunSvconv(dir, {GetParam().command, in, dir / "out"});

    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("line 3"), std::string::npos) << outcome.err;
    EXPECT_EQ(FilesIn(dir), std::vector<std::filesystem::path>{"in"});
}

// Each bad line is made with the opposite conversion. DescrambleLine("\rS113"), for example, is
// exactly the line that scrambling turns back into "\rS113", with its CR.
INSTANTIATE_TEST_SUITE_P(
    Lines, SvconvRefusalTest,
    ::testing::Values(RefusalCase{"ScrambledIntoCr", "scramble", DescrambleLine("\rS113")},
                      RefusalCase{"ScrambledIntoLf", "scramble", DescrambleLine("S1\x01\n")},
                      RefusalCase{"DescrambledIntoCr", "descramble", ScrambleLine("S11\r")}),
    [](const auto& info) { return info.param.name; });

TEST(SvconvTest, FailureLeavesAnExistingOutputAsItWas) {
    TempDir dir;
    // The first line converts without trouble and the second does not, so the failure comes after
    // part of the image has been handled.
    const auto in = dir.Write("in.s", "S0\r\n" + DescrambleLine("\n") + "\r\n");
    const auto out = dir.Write("out.sv", "earlier image\r\n");

    EXPECT_EQ(RunSvconv(dir, {"scramble", in, out}).exitCode, 1);

    EXPECT_EQ(ReadBytes(out), "earlier image\r\n");
    EXPECT_EQ(FilesIn(dir), (std::vector<std::filesystem::path>{"in.s", "out.sv"}));
}

// A replaced output keeps its mode: an image kept private stays private.
TEST(SvconvTest, KeepsTheModeOfTheFileItReplaces) {
    for (const mode_t mode : {0600, 0640, 0755}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const auto in = dir.Write("in.s", "S0\r\n");
        const auto out = dir.Write("out.sv", "earlier image\r\n");
        // chmod sets the mode exactly, whereas a mode given at creation would be reduced by the
        // umask.
        ASSERT_EQ(::chmod(out.c_str(), mode), 0);

        EXPECT_EQ(RunSvconv(dir, {"scramble", in, out}).exitCode, 0);

        EXPECT_EQ(ReadBytes(out), ScrambleLine("S0") + "\r\n");
        EXPECT_EQ(std::filesystem::status(out).permissions(),
                  static_cast<std::filesystem::perms>(mode));
    }
}

// Stopped while it writes, it leaves no temporary file beside the output. The signal is sent as
// soon as the temporary file appears; a run in which the output was complete before the signal
// came is tried again.
TEST(SvconvTest, LeavesNoTemporaryFileWhenStoppedWhileWriting) {
    std::string image;
    for (int i = 0; i < 10000; ++i) {
        // Each line is 42 characters and CR LF, so the image is 440,000 bytes: big enough to give
        // the signal time to arrive, and still below LineStore's limit of 500,000.
        image += "S1130000000102030405060708090A0B0C0D0E0F64\r\n";
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const auto in = dir.Write("in.s", image);
        bool stoppedInTime = false;
        for (int attempt = 0; attempt < 5 && !stoppedInTime; ++attempt) {
            const int watch = inotify_init1(IN_CLOEXEC);
            // The watch is in place before the program starts, so the creation of the temporary
            // file cannot be missed. If inotify_init1 failed, its -1 makes this call fail as well.
            ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
            const pid_t pid = StartSvconv(dir, {"scramble", in, dir / "out.sv"});
            ASSERT_GT(pid, 0);
            // Records are read in place as inotify_event, so the buffer needs that type's
            // alignment.
            alignas(inotify_event) char events[4096];
            // The two files catching the output are created in the same folder and reported too,
            // so events are read until one names the temporary file.
            for (bool seen = false; !seen;) {
                pollfd ready{watch, POLLIN, 0};
                // Waits at most five seconds, so a program that never creates the file fails the
                // test instead of hanging it.
                ASSERT_EQ(poll(&ready, 1, 5000), 1) << "no temporary file appeared";
                const ssize_t length = read(watch, events, sizeof events);
                for (ssize_t at = 0; at < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    seen = seen || std::string_view(event->name).starts_with(".out.sv.");
                    // Records vary in length: a fixed header is followed by `len` bytes of name,
                    // and the next record starts after both.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            // Even if the program has already ended, its process id stays reserved until
            // FinishSvconv waits for it, so the signal cannot reach another process.
            kill(pid, signal);
            close(watch);
            const Outcome outcome = FinishSvconv(dir, pid);
            // An output under its final name means that the program finished first, so this
            // attempt proves nothing about being stopped.
            stoppedInTime = !std::filesystem::exists(dir / "out.sv");
            if (stoppedInTime) {
                // The program must end by the signal itself, not by an ordinary exit with some
                // code.
                EXPECT_EQ(outcome.signal, signal);
            }
            // Clears a finished output so that the next attempt starts without one; removing a
            // file that is not there is no error.
            std::filesystem::remove(dir / "out.sv");
        }
        ASSERT_TRUE(stoppedInTime) << "the output was always complete before the signal";
        EXPECT_EQ(FilesIn(dir), std::vector<std::filesystem::path>{"in.s"});
    }
}

TEST(SvconvTest, ReportsFileErrorsWithExitCode1) {
    TempDir dir;
    const auto in = dir.Write("in.s", "S0\r\n");

    const Outcome missing = RunSvconv(dir, {"scramble", dir / "missing.s", dir / "out.sv"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("missing.s"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;

    // The input is readable here, so the failure can come only from the output's folder, which
    // does not exist.
    const Outcome noFolder = RunSvconv(dir, {"scramble", in, dir / "no-folder" / "out.sv"});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_NE(noFolder.err.find("no-folder"), std::string::npos) << noFolder.err;

    EXPECT_EQ(FilesIn(dir), std::vector<std::filesystem::path>{"in.s"});
}

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class SvconvUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SvconvUsageTest, WrongArgumentsExitWith2AndTheUsage) {
    TempDir dir;
    const Outcome outcome = RunSvconv(dir, GetParam().args);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find("usage: nr-svconv scramble"), std::string::npos) << outcome.err;
    // An empty folder shows that wrong arguments create no output, not even under the names given.
    EXPECT_EQ(FilesIn(dir), std::vector<std::filesystem::path>{});
}

// The named files do not exist, so exit code 2 instead of the 1 for file errors shows that the
// arguments are judged before any file is opened.
INSTANTIATE_TEST_SUITE_P(Arguments, SvconvUsageTest,
                         ::testing::Values(UsageCase{"None", {}},
                                           UsageCase{"UnknownCommand", {"convert", "a", "b"}},
                                           UsageCase{"MissingOutput", {"scramble", "a"}},
                                           UsageCase{"TooMany", {"descramble", "a", "b", "c"}}),
                         [](const auto& info) { return info.param.name; });

TEST(SvconvTest, HelpPrintsTheUsage) {
    TempDir dir;
    const Outcome outcome = RunSvconv(dir, {"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.out.find("usage: nr-svconv scramble IN.s OUT.sv"), std::string::npos);
}

// --help and --version answer on standard output; an unknown option, wherever it stands, is one
// line on standard error and nothing else happens.
struct OptionCase {
    std::string name;
    std::vector<std::string> args;
    // 0 for an option that is answered, 2 for one that is refused.
    int exitCode;
    ::testing::Matcher<const std::string&> out;
    ::testing::Matcher<const std::string&> err;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class SvconvOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SvconvOptionTest, AnswersOrRefuses) {
    TempDir dir;
    const Outcome outcome = RunSvconv(dir, GetParam().args);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode);
    EXPECT_THAT(outcome.out, GetParam().out);
    EXPECT_THAT(outcome.err, GetParam().err);
}

using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Only the first line of the usage is fixed here; the text after it may change without breaking
// these tests.
const auto kUsageText = StartsWith("usage: nr-svconv scramble IN.s OUT.sv\n");
// The whole output is compared, line end included. NRFW_VERSION has to be a string literal, since
// it is joined to its neighbours at compile time.
const auto kVersionLine = Eq(std::string("nr-svconv " NRFW_VERSION "\n"));
const auto kUnknownX = Eq(std::string("nr-svconv: unknown option '--x' (see --help)\n"));

// An unknown option wins over everything beside it: with "--help" first and "--x" second, no usage
// is printed and the exit code is 2. Among file arguments it is likewise refused as an option and
// not taken for a file name.
INSTANTIATE_TEST_SUITE_P(
    Options, SvconvOptionTest,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, 0, kUsageText, IsEmpty()},
        OptionCase{"ShortHelp", {"-h"}, 0, kUsageText, IsEmpty()},
        OptionCase{"Version", {"--version"}, 0, kVersionLine, IsEmpty()},
        OptionCase{"Unknown", {"--x"}, 2, IsEmpty(), kUnknownX},
        OptionCase{"UnknownAmongFiles", {"scramble", "--x", "out.sv"}, 2, IsEmpty(), kUnknownX},
        OptionCase{"UnknownBesideHelp", {"--help", "--x"}, 2, IsEmpty(), kUnknownX},
        OptionCase{
            "ValueToAFlag",
            {"--version=2"},
            2,
            IsEmpty(),
            Eq(std::string("nr-svconv: unexpected value after '--version' (see --help)\n"))}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nr::firmware
