// The record of checks and updates, as the window keeps it during a whole update.

#include "e2e_support.h"

#include "base/json_line.h"
#include "firmware/sha256.h"
#include "sim/faults.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace nr::testing {
namespace {

// The lines of the record, every one of them a JSON object. Its texts are UTF-8, not the bytes
// of a device's transcript.
std::vector<base::JsonFields> ReadRecords(const std::filesystem::path& file) {
    std::vector<base::JsonFields> lines;
    std::istringstream text(ReadBytes(file));
    for (std::string line; std::getline(text, line);) {
        std::optional<base::JsonFields> fields = base::ReadJsonLine(line);
        EXPECT_TRUE(fields) << line;
        if (fields) {
            lines.push_back(std::move(*fields));
        }
    }
    return lines;
}

TEST_F(EndToEnd, AWholeUpdateRecordsItsCheckAndItsUpdateAndNeverThePassword) {
    const ScopedEnv stateHome("XDG_STATE_HOME", (folder_ / "state").c_str());
    const std::vector<std::string> image = StampedImage(300);
    WriteImage(image);
    StartDevice(DeviceOptions(38400));
    ui::TForm1& form = Prepare(kPassword, QStringLiteral("38400"));
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
    QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return form.BitBtn2->text() == QStringLiteral("終了"); }, 60s));

    const std::filesystem::path record = folder_ / "state" / "nr-fwupdate" / "updates.jsonl";
    EXPECT_EQ(ReadBytes(record).find(kPassword.toStdString()), std::string::npos);
    const std::vector<Event> lines = ReadRecords(record);
    ASSERT_EQ(lines.size(), 2U);
    const std::string imageBytes = ReadBytes(folder_ / "rom.s");
    for (const auto& [line, kind, outcome, message] :
         {std::tuple{lines[0], "check", "connected", "[転送開始] を押してください"},
          std::tuple{lines[1], "update", "programmed", "転送が終了しました"}}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(std::regex_match(line.at("time"),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
            << line.at("time");
        EXPECT_EQ(line.at("program"), "window");
        EXPECT_EQ(line.at("kind"), kind);
        EXPECT_EQ(line.at("com"), "COM1");
        EXPECT_EQ(line.at("device"), (ConfigHome() / "nr-fwupdate" / "ports" / "COM1").string());
        EXPECT_EQ(line.at("version_before"), "Ver 1.00.03");
        EXPECT_EQ(line.at("image"), (folder_ / "rom.s").string());
        EXPECT_EQ(line.at("image_sha256"), firmware::Sha256::HexOf(imageBytes));
        EXPECT_EQ(line.at("image_lines"), std::to_string(image.size()));
        EXPECT_EQ(line.at("image_bytes"), std::to_string(imageBytes.size()));
        EXPECT_EQ(line.at("outcome"), outcome);
        EXPECT_EQ(line.at("message"), message);
        EXPECT_GT(std::stol(line.at("duration_ms")), 0);
        EXPECT_EQ(line.at("version_after"), "NR-6174 Ver  2.00");
    }
}

// Empty lines that an editor leaves after the last line are not sent: the device takes every
// real line, then the one end mark, and nothing after it. The record describes the file as read.
TEST_F(EndToEnd, AnImageEndingInEmptyLinesSendsOneEndMarkAndIsRecordedAsItsFile) {
    const ScopedEnv stateHome("XDG_STATE_HOME", (folder_ / "state").c_str());
    const std::vector<std::string> image = StampedImage(20);
    for (const char* trailing : {"\n\n", "\r\n\r\n\r\n", "\r\r\n"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(trailing)));
        std::filesystem::remove_all(folder_ / "state");
        std::string text;
        for (const std::string& line : image) {
            text += line + "\r\n";
        }
        folder_.Write("rom.s", text + trailing);
        StartDevice(DeviceOptions(38400));
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("38400"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return form.BitBtn2->text() == QStringLiteral("終了"); }, 60s));

        const std::vector<Event> events = ReadEvents(Transcript(1));
        const auto imageEvent = std::find_if(
            events.begin(), events.end(), [](const Event& e) { return e.at("event") == "image"; });
        ASSERT_NE(imageEvent, events.end());
        EXPECT_EQ(imageEvent->at("lines"), std::to_string(image.size()));
        EXPECT_EQ(imageEvent->at("sha256"), firmware::Sha256::HexOf(ImageBytes(image)))
            << "every line with its CR, then one lone CR";
        for (auto after = std::next(imageEvent); after != events.end(); ++after) {
            EXPECT_NE(after->at("event"), "ignored") << "a byte after the end mark";
            EXPECT_NE(after->at("event"), "command") << "a line after the end mark";
            EXPECT_NE(after->at("event"), "image");
        }
        const std::vector<Event> lines =
            ReadRecords(folder_ / "state" / "nr-fwupdate" / "updates.jsonl");
        ASSERT_EQ(lines.size(), 2U);
        const std::string fileBytes = ReadBytes(folder_ / "rom.s");
        EXPECT_EQ(lines[1].at("image_bytes"), std::to_string(fileBytes.size()));
        EXPECT_EQ(lines[1].at("image_sha256"), firmware::Sha256::HexOf(fileBytes));
        EXPECT_EQ(lines[1].at("image_lines"), std::to_string(image.size()));
        form_.reset();
    }
}

// What only the window knows ends an update too: the line vanishing in the upload (its error
// report) and the window closed while the device has yet to say that it has programmed, once the
// close has waited for it long enough.
TEST_F(EndToEnd, AnUpdateStoppedByTheLineOrByClosingTheWindowIsRecordedSo) {
    struct Case {
        const char* fault;
        int imageLines; // more than the port's buffer holds, for the line to vanish under a write
        const char* outcome;
        const char* message;
    };
    const Case cases[] = {
        {"vanish=100", 3000, "line-failed", "入出力エラー ErrorCode = 5"},
        {"no-program", 300, "closed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        WriteImage(StampedImage(c.imageLines));
        const TempDir state;
        const ScopedEnv stateHome("XDG_STATE_HOME", state.path().c_str());
        sim::Options options = DeviceOptions(38400);
        sim::ParseFault(c.fault, options.faults);
        StartDevice(options);
        const ErrorReports reports;
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("38400"));
        form.SetTransferPatience(1s, 1s); // the close gives up the silent device at once
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
        QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        ASSERT_TRUE(WaitFor(
            [&] {
                return !reports.All().empty() ||
                       form.Session().UpdateState() == update::UpdateStateCode::usAwaitProgram;
            },
            30s));
        // A close during the error report takes effect once the report has been dismissed.
        form.close();
        ASSERT_TRUE(WaitFor([&] { return !form.isVisible(); }, 5s));

        const std::vector<Event> lines = ReadRecords(state / "nr-fwupdate" / "updates.jsonl");
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[0].at("outcome"), "connected");
        EXPECT_EQ(lines[1].at("kind"), "update");
        EXPECT_EQ(lines[1].at("outcome"), c.outcome);
        EXPECT_EQ(lines[1].at("message"), c.message);
    }
}

// A line that hangs up (an adapter pulled) while the window waits for the device, writing
// nothing: the check or the update ends at once with the error report that a failed write
// gives, recorded as a failed line, and the port is closed so that the next check opens anew.
TEST_F(EndToEnd, AHungUpLineEndsTheWaitAtOnceWithTheErrorReport) {
    struct Case {
        const char* fault;
        bool update; // the check is accepted and the transfer pressed
        std::vector<std::string> outcomes;
    };
    const Case cases[] = {
        {"hang-up=version", false, {"line-failed"}},
        {"hang-up=update", true, {"connected", "line-failed"}},
        {"hang-up=end", true, {"connected", "line-failed"}},
    };
    WriteImage(StampedImage(40));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const TempDir state;
        const ScopedEnv stateHome("XDG_STATE_HOME", state.path().c_str());
        sim::Options options = DeviceOptions(38400);
        sim::ParseFault(c.fault, options.faults);
        sim::Simulator& device = StartDevice(options);
        const ErrorReports reports;
        ui::TForm1& form = Prepare(kPassword, QStringLiteral("38400"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        if (c.update) {
            ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
            QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
        }
        ASSERT_TRUE(WaitFor([&] { return device.GetStatus().ended; }, 10s));
        // Nothing is written meanwhile: only the watch can tell, and it tells at once.
        ASSERT_TRUE(WaitFor([&] { return !reports.All().empty(); }, 2s));
        EXPECT_EQ(reports.All()[0].text, QStringLiteral("入出力エラー ErrorCode = 5")); // EIO
        EXPECT_FALSE(form.Comm1->IsOpen());
        EXPECT_FALSE(form.Timer2->Enabled()) << "no later \"not connected\" over the report";
        EXPECT_EQ(form.Session().UpdateState(), update::UpdateStateCode::usIdle);

        const std::vector<Event> lines = ReadRecords(state / "nr-fwupdate" / "updates.jsonl");
        std::vector<std::string> outcomes;
        for (const Event& line : lines) {
            outcomes.push_back(line.at("outcome"));
        }
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(lines.back().at("message"), "入出力エラー ErrorCode = 5");
        WaitFor([] { return false; }, 300ms);
        EXPECT_EQ(reports.All().size(), 1U) << "the failure is reported once";
    }
}

} // namespace
} // namespace nr::testing
