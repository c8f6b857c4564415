#include "update/update_record.h"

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
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nr::update {
namespace {

using namespace std::chrono_literals;
using nr::testing::ReadBytes;
using nr::testing::ScopedEnv;
using nr::testing::TempDir;

UpdateRecord SampleRecord() {
    UpdateRecord record;
    // 2026-12-15 16:09:29.042 UTC
    record.time = std::chrono::system_clock::time_point(1797350969042ms);
    record.program = "window";
    record.kind = "update";
    record.comName = "COM3";
    record.devicePath = "/dev/ttyUSB0";
    record.versionBefore = "Ver 1.00.03";
    record.image = {"/home/tech/fw/rom.sv", "ab12", 120, 4567};
    record.outcome = "timeout";
    record.message = "入出力エラー \"ErrorCode\" = 110";
    record.duration = 1234ms;
    record.versionAfter = "NR-6174 Ver  1.02";
    return record;
}

TEST(RecordLine, HoldsEveryFieldInOrderOnOneLine) {
    EXPECT_EQ(RecordLine(SampleRecord()),
              R"({"schema":1,"time":"2026-12-15T16:09:29.042Z","program":"window",)"
              R"("kind":"update",)"
              R"("com":"COM3","device":"/dev/ttyUSB0","version_before":"Ver 1.00.03",)"
              R"("image":"/home/tech/fw/rom.sv","image_sha256":"ab12","image_lines":120,)"
              R"("image_bytes":4567,"outcome":"timeout",)"
              R"("message":"入出力エラー \"ErrorCode\" = 110","duration_ms":1234,)"
              R"("version_after":"NR-6174 Ver  1.02","version_before_number":"1.00.03",)"
              R"("version_after_number":"1.02"})"
              "\n");
}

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
// on a line of its own rather than being glued onto it.
TEST(AppendUpdateRecord, StartsOnANewLineAfterARecordCutShort) {
    const TempDir folder;
    const ScopedEnv stateHome("XDG_STATE_HOME", folder.path().c_str());
    std::filesystem::create_directory(folder / "nr-fwupdate");
    const std::string fragment = RecordLine(SampleRecord()).substr(0, 50);
    const auto file = folder.Write("nr-fwupdate/updates.jsonl", fragment);

    AppendUpdateRecord(SampleRecord());
    AppendUpdateRecord(SampleRecord());

    EXPECT_EQ(ReadBytes(file),
              fragment + "\n" + RecordLine(SampleRecord()) + RecordLine(SampleRecord()));
}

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
// long, so that a record written in pieces would be cut by another's.
TEST(AppendUpdateRecord, RecordsOfProcessesAndThreadsSideBySideNeverInterleave) {
    const TempDir folder;
    const ScopedEnv stateHome("XDG_STATE_HOME", folder.path().c_str());
    constexpr int kProcesses = 3;
    constexpr int kThreads = 3;
    constexpr int kRecords = 200;
    const auto recordOf = [](int process, int thread) {
        UpdateRecord record = SampleRecord();
        record.message = std::string(20'000, static_cast<char>('a' + process * kThreads + thread));
        return record;
    };
    const auto appendAll = [&](int process) {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&, thread] {
                for (int i = 0; i < kRecords; ++i) {
                    AppendUpdateRecord(recordOf(process, thread));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    std::vector<pid_t> children;
    for (int process = 1; process < kProcesses; ++process) {
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            appendAll(process);
            ::_exit(0);
        }
        children.push_back(child);
    }
    appendAll(0);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::map<std::string, int> expected;
    for (int process = 0; process < kProcesses; ++process) {
        for (int thread = 0; thread < kThreads; ++thread) {
            expected[RecordLine(recordOf(process, thread))] = 0;
        }
    }
    std::istringstream lines(ReadBytes(folder / "nr-fwupdate" / "updates.jsonl"));
    int strangers = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto known = expected.find(line + '\n');
        if (known == expected.end()) {
            ++strangers;
        } else {
            ++known->second;
        }
    }
    EXPECT_EQ(strangers, 0);
    for (const auto& [line, count] : expected) {
        EXPECT_EQ(count, kRecords) << line.substr(0, 40);
    }
}

} // namespace
} // namespace nr::update
