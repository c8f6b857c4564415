/*
 * Pins the JSON text that RecordLine makes of an update record, then checks how AppendUpdateRecord
 * adds such lines to nr-fwupdate/updates.jsonl in a temporary folder. The records all start from
 * SampleRecord, and the append tests take their expected bytes from RecordLine, so they rest on
 * the first test's exact text. Each append test holds RecordHome's environment setting in a local
 * until its end, so that the records land in its own folder.
 */
#include "update/update_record.h"

#include "record_test_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nr::update {

using namespace std::chrono_literals;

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
    // The quotes must come out escaped in the JSON, while the Japanese text stays as plain UTF-8.
    record.message = "入出力エラー \"ErrorCode\" = 110";
    record.duration = 1234ms;
    // The two spaces before 1.02 survive in version_after, and version_after_number still comes
    // out as "1.02".
    record.versionAfter = "NR-6174 Ver  1.02";
    return record;
}

namespace {

using nr::testing::ReadBytes;
using nr::testing::TempDir;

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

// A record cut short (a full disk) leaves a fragment without its newline: the next record starts
// on a line of its own rather than being glued onto it.
TEST(AppendUpdateRecord, StartsOnANewLineAfterARecordCutShort) {
    const TempDir folder;
    const testing::ScopedEnv stateHome = RecordHome(folder.path());
    std::filesystem::create_directory(folder / "nr-fwupdate");
    // The first 50 bytes end inside the key "program", just after its "pro", so the fragment is
    // neither a whole record nor ends in a newline.
    const std::string fragment = RecordLine(SampleRecord()).substr(0, 50);
    const auto file = folder.Write("nr-fwupdate/updates.jsonl", fragment);

    AppendUpdateRecord(SampleRecord());
    AppendUpdateRecord(SampleRecord());

    // Just one newline is added: the second append finds the file already ending in one.
    EXPECT_EQ(ReadBytes(file),
              fragment + "\n" + RecordLine(SampleRecord()) + RecordLine(SampleRecord()));
}

// Programs that record side by side: every line in the file is one whole record. The records are
// long, so that a record written in pieces would be cut by another's. Each thread opens the file
// for each record, as each program does.
TEST(AppendUpdateRecord, RecordsOfProcessesAndThreadsSideBySideNeverInterleave) {
    const TempDir folder;
    const testing::ScopedEnv stateHome = RecordHome(folder.path());
    constexpr int kProcesses = 3;
    constexpr int kThreads = 3;
    constexpr int kRecords = 200;
    const auto recordOf = [](int process, int thread) {
        UpdateRecord record = SampleRecord();
        // Gives each writer its own letter, 'a' to 'i': process 2, thread 1 gets 'a' + 7, 'h'. A
        // line mixing two writers' bytes therefore equals no expected line.
        record.message = std::string(20'000, static_cast<char>('a' + process * kThreads + thread));
        return record;
    };
    const auto appendAll = [&](int process) {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            // The thread number is copied because the loop changes it while the threads run; the
            // rest may be referenced, since the joins come before the return.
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
    const int processes = RunInProcesses(kProcesses, appendAll);

    std::map<std::string, int> expected;
    for (int process = 0; process < processes; ++process) {
        for (int thread = 0; thread < kThreads; ++thread) {
            // Starting at zero keeps a writer whose records were all lost in the final count
            // check.
            expected[RecordLine(recordOf(process, thread))] = 0;
        }
    }
    std::istringstream lines(ReadBytes(folder / "nr-fwupdate" / "updates.jsonl"));
    int strangers = 0;
    for (std::string line; std::getline(lines, line);) {
        // getline drops the newline that RecordLine's text ends with, so it is put back for the
        // lookup.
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
