// nr-fwupdate run as a program where there is no display at all: its options are answered
// before the window, which would need one, is made.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace nr::ui {
namespace {

using namespace std::chrono_literals;
using nr::testing::ReadBytes;
using nr::testing::TempDir;

// This process's environment without whatever names a display or a Qt platform, and with the
// config home in `dir`.
std::vector<std::string> EnvironmentWithoutDisplay(const TempDir& dir) {
    std::vector<std::string> variables{"XDG_CONFIG_HOME=" + dir.path().string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        if (!variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY=") &&
            !variable.starts_with("QT_QPA_") && !variable.starts_with("XDG_CONFIG_HOME=")) {
            variables.emplace_back(variable);
        }
    }
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// nr-fwupdate started in `dir` (its working folder), its output and errors caught in files there.
class Window {
public:
    Window(const TempDir& dir, std::vector<std::string> args) : dir_(dir) {
        args.insert(args.begin(), NR_FWUPDATE);
        std::vector<std::string> environment = EnvironmentWithoutDisplay(dir);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, NR_FWUPDATE, &actions, nullptr, Pointers(args).data(),
                        Pointers(environment).data()) != 0) {
            ADD_FAILURE() << "cannot start " << NR_FWUPDATE;
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Window() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The exit status (128 and the signal's number if one ended it), or nothing while it runs
    // on after the timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        if (pid_ <= 0 || status_) {
            return status_;
        }
        // A pidfd becomes readable when the process ends. (glibc 2.36 declares pidfd_open
        // without C linkage, so it is called by its number.)
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (ended < 0) {
            ADD_FAILURE() << "pidfd_open failed: errno " << errno;
            return status_;
        }
        pollfd wait{ended, POLLIN, 0};
        int status = 0;
        if (poll(&wait, 1, static_cast<int>(timeout.count())) == 1 &&
            waitpid(pid_, &status, 0) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        close(ended);
        return status_;
    }
    // Whether the running program has a library whose path holds `name` loaded.
    bool HasLoaded(std::string_view name) const {
        const std::string maps = ReadBytes("/proc/" + std::to_string(pid_) + "/maps");
        return maps.find(name) != std::string::npos;
    }
    std::string Out() const { return ReadBytes(dir_ / "out"); }
    std::string Err() const { return ReadBytes(dir_ / "err"); }

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// --help and --version answer on standard output; a bad command line is one line on standard
// error. Of Qt's options only -platform NAME is taken.
struct OptionCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    ::testing::Matcher<const std::string&> out;
    ::testing::Matcher<const std::string&> err;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(WindowOptionTest, AnswersWithoutADisplay) {
    TempDir dir;
    Window window(dir, GetParam().args);
    EXPECT_EQ(window.Wait(10s), GetParam().status);
    EXPECT_THAT(window.Out(), GetParam().out);
    EXPECT_THAT(window.Err(), GetParam().err);
}

using ::testing::Eq;
using ::testing::IsEmpty;

const auto kVersionLine = Eq(std::string("nr-fwupdate " NRFW_VERSION "\n"));

auto Refusal(const std::string& why) {
    return Eq("nr-fwupdate: " + why + " (see --help)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, WindowOptionTest,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, 0, ::testing::StartsWith("usage: nr-fwupdate "), IsEmpty()},
        OptionCase{"Version", {"--version"}, 0, kVersionLine, IsEmpty()},
        OptionCase{"VersionWithPlatform",
                   {"-platform", "offscreen", "--version"},
                   0,
                   kVersionLine,
                   IsEmpty()},
        OptionCase{
            "Unknown", {"--frobnicate"}, 2, IsEmpty(), Refusal("unknown option '--frobnicate'")},
        OptionCase{"UnknownBesideHelp",
                   {"--help", "--frobnicate"},
                   2,
                   IsEmpty(),
                   Refusal("unknown option '--frobnicate'")},
        OptionCase{"OtherQtOption",
                   {"-style", "windows"},
                   2,
                   IsEmpty(),
                   Refusal("unknown option '-style'")},
        OptionCase{"PlatformWithoutName",
                   {"-platform"},
                   2,
                   IsEmpty(),
                   Refusal("option '-platform' needs a value")},
        OptionCase{"PlatformWithAnOptionForName",
                   {"-platform", "--version"},
                   2,
                   IsEmpty(),
                   Refusal("option '-platform' needs a value")},
        OptionCase{"Argument", {"rom.sv"}, 2, IsEmpty(), Refusal("unexpected argument 'rom.sv'")}),
    [](const auto& info) { return info.param.name; });

// -platform goes on to Qt, in any spelling: the window runs on the platform named (its plugin
// is loaded), where without one Qt would end the program at once.
TEST(WindowProgram, PassesThePlatformOnToQt) {
    const std::vector<std::vector<std::string>> spellings = {
        {"-platform", "offscreen"}, {"--platform", "offscreen"}, {"--platform=offscreen"}};
    for (const std::vector<std::string>& arguments : spellings) {
        SCOPED_TRACE(arguments.front());
        TempDir dir;
        Window window(dir, arguments);
        bool loaded = false;
        for (int tries = 0; !loaded && tries < 50 && !window.Wait(100ms); ++tries) {
            loaded = window.HasLoaded("/libqoffscreen.so");
        }
        EXPECT_TRUE(loaded) << window.Err();
        EXPECT_EQ(window.Wait(1s), std::nullopt) << "the window runs on\n" << window.Err();
    }
}

} // namespace
} // namespace nr::ui
