// The record on Windows: its place under the user's local application data, and what is left
// alone in its place.

#include "record_test_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <windows.h>

namespace nr::update {

testing::ScopedEnv RecordHome(const std::filesystem::path& folder) {
    return testing::ScopedEnv(testing::kRecordHomeVariable, folder.string().c_str());
}

// The tests' records come from threads of this process alone.
int RunInProcesses(int, const std::function<void(int)>& work) {
    work(0);
    return 1;
}

namespace {

using nr::testing::ReadBytes;
using nr::testing::ScopedEnv;
using nr::testing::TempDir;

TEST(UpdateRecordPath, IsUnderTheLocalApplicationData) {
    const struct {
        const char* local; // nullptr: unset
        std::optional<std::string> path;
    } cases[] = {
        {R"(C:\Users\tech\AppData\Local)",
         R"(C:\Users\tech\AppData\Local\nr-fwupdate\updates.jsonl)"},
        {nullptr, std::nullopt},
        {"AppData", std::nullopt},
        {R"(\AppData)", std::nullopt}, // the root of whichever drive is current
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local ? c.local : "(unset)");
        const ScopedEnv local("LOCALAPPDATA", c.local);
        const std::optional<std::filesystem::path> path = UpdateRecordPath();
        EXPECT_EQ(path ? std::optional(path->string()) : std::nullopt, c.path);
    }
}

// No place, a place that cannot be made, and a folder in the record's place.
TEST(AppendUpdateRecord, WhatCannotBeWrittenIsLeftAloneWithOneWarning) {
    const TempDir folder;
    folder.Write("file", "");
    const auto target = folder.Write("elsewhere", "kept\n");
    const auto recordFolder = folder / "local" / "nr-fwupdate";
    const auto record = recordFolder / "updates.jsonl";
    const struct {
        const char* name;
        std::string local;
        std::function<void()> make;
    } cases[] = {
        {"Relative", "local",
         [] {
         }},
        {"FileInTheWay", (folder / "file" / "local").string(),
         [] {
         }},
        {"Folder", (folder / "local").string(),
         [&] {
             std::filesystem::create_directories(record);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder / "local");
        c.make();
        const ScopedEnv local("LOCALAPPDATA", c.local.c_str());
        ::testing::internal::CaptureStderr();
        AppendUpdateRecord(SampleRecord());
        const std::string warning = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
        EXPECT_NE(warning.find("not written"), std::string::npos) << warning;
        EXPECT_EQ(ReadBytes(target), "kept\n");
    }
}

// A symbolic link in the record's place is left as it is: it would write wherever it points.
// Windows makes one for a user in developer mode or an administrator; Wine 8 says it made one and
// makes nothing, so the test checks that the link is there before it counts on it.
TEST(AppendUpdateRecord, ALinkInItsPlaceIsLeftAlone) {
    const TempDir folder;
    const auto target = folder.Write("elsewhere", "kept\n");
    std::filesystem::create_directories(folder / "nr-fwupdate");
    const auto record = folder / "nr-fwupdate" / "updates.jsonl";
    const bool made = ::CreateSymbolicLinkW(record.c_str(), target.c_str(),
                                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(record.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system made no symbolic link (error " << ::GetLastError() << ")";
    }
    const ScopedEnv local = RecordHome(folder.path());
    ::testing::internal::CaptureStderr();
    AppendUpdateRecord(SampleRecord());
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("not written"), std::string::npos) << warning;
    EXPECT_EQ(ReadBytes(target), "kept\n");
}

} // namespace
} // namespace nr::update
