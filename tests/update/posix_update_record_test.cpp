// The record on POSIX: its place by the XDG rules, its modes, and what is left alone in its place.

#include "record_test_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "base/unique_fd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nr::update {

testing::ScopedEnv RecordHome(const std::filesystem::path& folder) {
    return testing::ScopedEnv(testing::kRecordHomeVariable, folder.c_str());
}

int RunInProcesses(int count, const std::function<void(int)>& work) {
    std::vector<pid_t> children;
    for (int process = 1; process < count; ++process) {
        const pid_t child = ::fork();
        if (child == 0) {
            work(process);
            ::_exit(0);
        }
        EXPECT_NE(child, -1);
        children.push_back(child);
    }
    work(0);
    for (const pid_t child : children) {
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return count;
}

namespace {

using nr::testing::ReadBytes;
using nr::testing::ScopedEnv;
using nr::testing::TempDir;

TEST(UpdateRecordPath, FollowsTheXdgRules) {
    struct Case {
        const char* stateHome; // nullptr: unset
        const char* home;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/var/state", "/home/tech", "/var/state/nr-fwupdate/updates.jsonl"},
        {nullptr, "/home/tech", "/home/tech/.local/state/nr-fwupdate/updates.jsonl"},
        {"", "/home/tech", "/home/tech/.local/state/nr-fwupdate/updates.jsonl"},
        {"state", "/home/tech", "/home/tech/.local/state/nr-fwupdate/updates.jsonl"},
        {"/var/state", nullptr, "/var/state/nr-fwupdate/updates.jsonl"},
        {nullptr, nullptr, std::nullopt},
        {"./state", "home/tech", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stateHome ? c.stateHome : "(unset)") + " / " +
                     (c.home ? c.home : "(unset)"));
        const ScopedEnv stateHome("XDG_STATE_HOME", c.stateHome);
        const ScopedEnv home("HOME", c.home);
        const std::optional<std::filesystem::path> path = UpdateRecordPath();
        EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path);
    }
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(AppendUpdateRecord, MakesAPrivateFolderAndFileAndAppendsInOrder) {
    const TempDir folder;
    const ScopedEnv stateHome("XDG_STATE_HOME", (folder / "state").c_str());
    UpdateRecord first = SampleRecord();
    UpdateRecord second = SampleRecord();
    second.kind = "check";
    second.outcome = "connected";

    AppendUpdateRecord(first);
    AppendUpdateRecord(second);

    const auto file = folder / "state" / "nr-fwupdate" / "updates.jsonl";
    EXPECT_EQ(ReadBytes(file), RecordLine(first) + RecordLine(second));
    EXPECT_EQ(ModeOf(folder / "state"), 0700u);
    EXPECT_EQ(ModeOf(folder / "state" / "nr-fwupdate"), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
}

// A place that cannot be written (a file in the way, which stops root as well) or no place at all.
TEST(AppendUpdateRecord, ARecordThatCannotBeWrittenCostsOneWarning) {
    const TempDir folder;
    folder.Write("file", "");
    struct Case {
        std::string stateHome;
        const char* home;
    };
    const Case cases[] = {
        {(folder / "file" / "state").string(), "/home/tech"},
        {"state", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stateHome);
        const ScopedEnv stateHome("XDG_STATE_HOME", c.stateHome.c_str());
        const ScopedEnv home("HOME", c.home);
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(AppendUpdateRecord(SampleRecord()));
        const std::string warning = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
        EXPECT_NE(warning.find("not written"), std::string::npos) << warning;
    }
}

// A record cut short (a full disk) leaves a fragment without its newline: the next record starts

// Something else in the record's place is left as it is, with one warning, and never holds the
// update: a FIFO would wait for a reader, a link would write wherever it points. Each append runs
// in a child process that an alarm ends if it hangs.
TEST(AppendUpdateRecord, AnythingButAPlainFileIsLeftAlone) {
    const TempDir folder;
    const ScopedEnv stateHome("XDG_STATE_HOME", folder.path().c_str());
    std::filesystem::create_directory(folder / "nr-fwupdate");
    const auto record = folder / "nr-fwupdate" / "updates.jsonl";
    const auto target = folder.Write("elsewhere", "kept\n");
    base::UniqueFd reader;
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"Fifo",
         [&] {
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
         }},
        {"FifoWithAReader",
         [&] {
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
             // Held open for reading, so that opening it to write would succeed.
             reader.Reset(::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
             ASSERT_TRUE(reader.Valid());
         }},
        {"LinkToAFile",
         [&] {
             std::filesystem::create_symlink(target, record);
         }},
        {"DanglingLink",
         [&] {
             std::filesystem::create_symlink(folder / "nowhere", record);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        c.make();
        const auto warnings = folder / "warnings";
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::alarm(5);
            if (std::freopen(warnings.c_str(), "w", stderr) == nullptr) {
                ::_exit(3);
            }
            AppendUpdateRecord(SampleRecord());
            std::fflush(stderr);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it hung or failed";
        const std::string warning = ReadBytes(warnings);
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
        EXPECT_NE(warning.find("not written"), std::string::npos) << warning;
        EXPECT_EQ(ReadBytes(target), "kept\n");
        EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    }
}

// Programs that record side by side: every line in the file is one whole record. The records are

} // namespace
} // namespace nr::update
