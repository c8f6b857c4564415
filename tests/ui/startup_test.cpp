/*
 * Checks what the window shows and keeps after start-up and after a firmware file is chosen. The
 * tests put plain or scrambled images in folder_, build the form with Start() or pick a file with
 * ChooseFile(), then compare the version label, the file overlay, the buttons and the line store.
 * Files meant for start-up have to be written before Start(), since the form looks for rom.s and
 * rom.sv while it starts. Where a message box is expected, CatchReport() is armed before the step
 * that opens it, and its result is read once the box has been seen.
 */
#include "support/lines.h"
#include "support/window_test.h"

#include "firmware/line_store.h"
#include "firmware/scramble.h"

#include <QMessageBox>
#include <cerrno>
#include <gtest/gtest.h>
#include <optional>

namespace nr::testing {
namespace {

// A small plain image whose second line carries the version stamp fields given.
std::string PlainImage(std::string_view stamp) {
    // The stamp line gets its CR LF here, like the other three. The image has four lines in all,
    // and the line numbers expected in the refusal reports depend on that.
    return "S00600004844521B\r\n" + StampLine(stamp) +
           "\r\nS1130010000102030405060708090A0B0C0D0E0F64\r\nS705000000FA\r\n";
}

std::string Scrambled(std::string_view plain) {
    // Lines are scrambled one by one and the CR LF is added afterwards, so the line ends stay
    // plain in the stored file.
    std::string out;
    for (const std::string& line : LinesOf(std::string(plain))) {
        out += firmware::ScrambleLine(line) + "\r\n";
    }
    return out;
}

// 31 30 32 20 20 is "102" and two spaces, which the window shows as 1.02.
const std::string kImage102 = PlainImage("003130322020");
// The stamp holds the hex codes of the version's characters: 32 30 31 30 41 is 2.01.0A.
const std::string kImage201A = PlainImage("003230313041");
// One line shorter than kOtherUnstamped, so comparing the store's lines tells the two apart.
const std::string kUnstamped = "S00600004844521B\r\nS705000000FA\r\n";
// Another image without a stamp, so that a test can tell which of the two was loaded.
const std::string kOtherUnstamped =
    "S00600004844521B\r\nS1130010000102030405060708090A0B0C0D0E0F64\r\nS705000000FA\r\n";

// A file given as nullopt is not written at all, which differs from one written without a stamp. A
// null storeHolds leaves the store unchecked; otherwise it points at one of the constants above,
// which outlive the cases.
struct StartupCase {
    const char* name;
    std::optional<std::string> romS;  // plain text
    std::optional<std::string> romSv; // plain text, stored scrambled
    const char* version;              // what Label5 shows
    bool asksForFile;
    const std::string* storeHolds; // the plain image the line store ends up with
};

// Without this, GoogleTest would print the raw bytes of the struct in a failure message.
void PrintTo(const StartupCase& c, std::ostream* out) {
    *out << c.name;
}

class Startup : public WindowTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(Startup, FindsTheImageAndItsVersion) {
    const StartupCase& c = GetParam();
    // Both files must be in place before Start(), which does the search.
    if (c.romS) {
        folder_.Write("rom.s", *c.romS);
    }
    if (c.romSv) {
        folder_.Write("rom.sv", Scrambled(*c.romSv));
    }
    ui::TForm1& form = Start();

    EXPECT_EQ(form.Label5->text(), QString::fromUtf8(c.version));
    EXPECT_EQ(form.Panel6->isVisible(), c.asksForFile);
    EXPECT_EQ(form.BitBtn3->isVisible(), c.asksForFile);
    if (c.asksForFile) {
        EXPECT_EQ(form.Panel6->Caption(), QStringLiteral("ファイルを指定してください。"));
    }
    if (c.storeHolds) {
        EXPECT_EQ(LinesOf(form.LineStore()), LinesOf(*c.storeHolds));
    }
    // A known version alone does not enable the button: no password has been typed yet.
    EXPECT_FALSE(form.BitBtn1->isEnabled());
}

// A stamped rom.s wins: 1.02 is shown although rom.sv holds 2.01.0A. Without a stamp in rom.s the
// search goes on to rom.sv, and the file is asked for when neither gives a version.
INSTANTIATE_TEST_SUITE_P(
    Window, Startup,
    ::testing::Values(
        StartupCase{"Neither", std::nullopt, std::nullopt, "", true, nullptr},
        StartupCase{"StampedRomSWins", kImage102, kImage201A, "NR-6174 Ver  1.02", false,
                    &kImage102},
        StartupCase{"UnstampedRomSFallsToRomSv", kUnstamped, kImage201A, "NR-6174 Ver  2.01.0A",
                    false, &kImage201A},
        StartupCase{"OnlyRomSv", std::nullopt, kImage102, "NR-6174 Ver  1.02", false, &kImage102},
        // rom.sv is tried after rom.s and stays loaded.
        StartupCase{"UnstampedOnly", kUnstamped, kOtherUnstamped, "", true, &kOtherUnstamped}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, OpensAsTheSettingsScreenAt320By250) {
    ui::TForm1& form = Start();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ファームウェア更新Tool v1.2"));
    EXPECT_EQ(form.size(), QSize(320, 250));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // The masked value is non-zero if either flag is set, so this requires both to be absent.
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.Panel1->isVisible());
    EXPECT_FALSE(form.Panel2->isVisible());
    EXPECT_FALSE(form.Panel5->isVisible());
    EXPECT_EQ(form.Panel5->pos(), QPoint(0, 0));
    // The overlay is 329 wide in a window of 320, so it covers the full width.
    EXPECT_EQ(form.Panel6->geometry(), QRect(0, 40, 329, 178));
    EXPECT_EQ(form.Label6->text(), QStringLiteral("ファイル読込中"));
    EXPECT_EQ(form.ComboBox2->currentText(), QStringLiteral("自動検出"));
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("COM 1"));
    EXPECT_EQ(form.ComboBox1->count(), 9);
    EXPECT_EQ(form.Memo1->toPlainText().split(u'\n'),
              QStringList({QStringLiteral("　※ファームの書き換えを実行した場合"),
                           QStringLiteral("  　 設定やスケジュールは初期化されます"), QString(),
                           QStringLiteral("　1.DIP-SWを全てOFF(下)にします。"),
                           QStringLiteral("　2.シリアルケーブル(クロス)を本体と接続します"),
                           QStringLiteral("　3.接続ポートの通信設定を行います。　"),
                           QStringLiteral("　4.準備ができましたら接続確認ボタンを押します。")}));
    // The connect button is disabled, so the keyboard starts in the password box.
    QApplication::setActiveWindow(&form);
    // Focus arrives through the event loop after the window is activated, so it is waited for
    // instead of read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.MaskEdit1->hasFocus(); }));
}

// The folder is empty at the start, so the password comes first and the version second. Clearing
// and retyping the password then shows that the button follows the box in both directions while
// the version stays known.
TEST_F(WindowTest, ConnectButtonNeedsPasswordAndVersion) {
    ui::TForm1& form = Start();
    QTest::keyClicks(form.MaskEdit1, "pw");
    EXPECT_FALSE(form.BitBtn1->isEnabled()) << "no version known yet";

    ChooseFile(form, folder_.Write("chosen.s", kImage102));
    EXPECT_TRUE(form.BitBtn1->isEnabled()) << "the version found enables it";

    form.MaskEdit1->clear();
    EXPECT_FALSE(form.BitBtn1->isEnabled());
    QTest::keyClicks(form.MaskEdit1, "x");
    EXPECT_TRUE(form.BitBtn1->isEnabled());
}

// The limit counts encoded bytes, not characters: of 20 letters the first 16 stay, and of 11 kanji
// at two bytes each the first 8.
TEST_F(WindowTest, PasswordBoxHoldsSixteenShiftJisBytesShownAsStars) {
    ui::TForm1& form = Start();
    QTest::keyClicks(form.MaskEdit1, "abcdefghijklmnopqrst");
    EXPECT_EQ(form.MaskEdit1->text(), QStringLiteral("abcdefghijklmnop"));
    EXPECT_EQ(form.MaskEdit1->displayText(), QString(16, u'*'));

    form.MaskEdit1->clear();
    TypeText(form.MaskEdit1, QStringLiteral("機器本体設定確認用暗号"));
    EXPECT_EQ(form.MaskEdit1->text(), QStringLiteral("機器本体設定確認")) << "8 kanji are 16 bytes";

    form.MaskEdit1->clear();
    // A character that cannot be encoded is dropped alone; the "b" typed after it is still taken.
    TypeText(form.MaskEdit1, QStringLiteral("a😀b"));
    EXPECT_EQ(form.MaskEdit1->text(), QStringLiteral("ab")) << "no Shift-JIS form";
}

struct ChosenFile {
    const char* name;
    bool storedScrambled;
};

void PrintTo(const ChosenFile& c, std::ostream* out) {
    *out << c.name;
}

class ChoosingAFile : public WindowTest, public ::testing::WithParamInterface<ChosenFile> {};

// The last extension decides, whatever its case: image.sV is descrambled, while image.sv.s is read
// as plain text. The wrong choice would garble the lines, so the version and the store would both
// differ.
TEST_P(ChoosingAFile, DescramblesExactlyTheSvExtension) {
    const ChosenFile& c = GetParam();
    ui::TForm1& form = Start();
    ChooseFile(form, folder_.Write(c.name, c.storedScrambled ? Scrambled(kImage102) : kImage102));

    EXPECT_EQ(form.Label5->text(), QStringLiteral("NR-6174 Ver  1.02"));
    EXPECT_EQ(LinesOf(form.LineStore()), LinesOf(kImage102));
    EXPECT_FALSE(form.Panel6->isVisible());
    EXPECT_TRUE(form.BitBtn3->isVisible()) << "another image can still be chosen";
}

INSTANTIATE_TEST_SUITE_P(
    Window, ChoosingAFile,
    ::testing::Values(ChosenFile{"image.sv", true}, ChosenFile{"image.SV", true},
                      ChosenFile{"image.sV", true}, ChosenFile{"image.s", false},
                      ChosenFile{"image.bin", false}, ChosenFile{"image.sv.s", false}),
    [](const auto& info) {
        // GoogleTest allows just letters, digits and underscores in a test name, so image.sv.s
        // becomes image_sv_s.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// What the standard error report showed, if anything.
struct Report {
    QString title;
    QString text;
};

// The callback writes through the reference, so report has to outlive the returned watch.
// Accepting the box ends its modal loop; otherwise the code that opened it would not go on.
std::unique_ptr<OnNextModal<QMessageBox>> CatchReport(Report& report) {
    return std::make_unique<OnNextModal<QMessageBox>>([&report](QMessageBox& box) {
        report = {box.windowTitle(), box.text()};
        box.accept();
    });
}

TEST_F(WindowTest, UnreadableStartupFileIsReportedAndStopsTheStartup) {
    const UnreadableFile unreadable(folder_ / "rom.s");
    folder_.Write("rom.sv", Scrambled(kImage102));
    Report report;
    auto watch = CatchReport(report);
    ui::TForm1& form = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->Seen(); }));

    EXPECT_EQ(report.title, QStringLiteral("nr-fwupdate"));
    // The error number is taken from the helper, since it depends on how the file was made
    // unreadable.
    EXPECT_EQ(report.text.toStdString(), "ファイル「rom.s」が読めません（エラー番号 " +
                                             std::to_string(unreadable.Error()) +
                                             "）。別のファイルを指定してください。");
    // rom.sv holds a good image of version 1.02, so an empty label proves that the search stopped
    // at rom.s.
    EXPECT_EQ(form.Label5->text(), QString()) << "rom.sv is not tried";
    EXPECT_TRUE(form.Panel6->isVisible());
    EXPECT_EQ(form.Panel6->Caption(), QStringLiteral("ファイル読込中"));
    EXPECT_FALSE(form.BitBtn3->isVisible());
}

// A chosen file that must not be sent is refused with the reason, in the window's Japanese, and
// nothing is kept under the earlier file's version: the store and the version are cleared, the
// connect button is disabled, and the file overlay asks for another file. The file's name is
// shown as it is, a "%2" in it too.
TEST_F(WindowTest, ChosenFileThatCannotBeSentWholeIsRefused) {
    const struct {
        const char* name;
        std::string text;
        const char* afterName; // the report is "ファイル「", the file's name, then this
    } cases[] = {
        {"NoStamp", kUnstamped,
         "」にバージョン情報がありません。正しいファームファイルを指定してください。"},
        {"Empty", "", "」にバージョン情報がありません。正しいファームファイルを指定してください。"},
        {"EmptyLine", "S00600004844521B\r\n\r\n" + kImage201A,
         "」の2行目が空行です。空行を取り除いたファイルを指定してください。"},
        {"LongLine", kImage201A + std::string(4096, 'F') + "\r\n",
         "」の5行目が長すぎます（4096バイト、4095バイトまで）。"
         "正しいファームファイルを指定してください。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TForm1& form = Start();
        QTest::keyClicks(form.MaskEdit1, "pw");
        // A good file comes first, so that there is a version, a filled store and an enabled
        // button for the refusal to clear.
        ChooseFile(form, folder_.Write("first.s", kImage102));
        ASSERT_TRUE(form.BitBtn1->isEnabled());
        Report report;
        auto watch = CatchReport(report);
        // If the report were built with chained QString::arg() calls, a "%2" in the name would be
        // taken for a place marker and filled with the next value, such as the line number.
        const auto file = folder_.Write("second%2.s", c.text);
        ChooseFile(form, file);
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch->Seen(); }));

        EXPECT_EQ(report.text.toStdString(), "ファイル「" + file.string() + c.afterName);
        EXPECT_EQ(form.Label5->text(), QString());
        EXPECT_TRUE(form.FileVersion().Bytes().empty());
        EXPECT_EQ(form.LineStore().Count(), 0u);
        EXPECT_FALSE(form.BitBtn1->isEnabled());
        EXPECT_TRUE(form.Panel6->isVisible());
        EXPECT_EQ(form.Panel6->Caption(), QStringLiteral("ファイルを指定してください。"));
        EXPECT_TRUE(form.BitBtn3->isVisible()) << "another file can be chosen";

        // A refusal does not block the next choice. The password is still in its box, so the new
        // version is enough to enable the button again.
        ChooseFile(form, folder_.Write("third.s", kImage201A));
        EXPECT_EQ(form.Label5->text(), QStringLiteral("NR-6174 Ver  2.01.0A"));
        EXPECT_TRUE(form.BitBtn1->isEnabled());
    }
}

// An empty line differs from a missing stamp: an unstamped rom.s lets the search go on to rom.sv,
// but this one ends it, although rom.sv holds a complete image.
TEST_F(WindowTest, StartupFileThatCannotBeSentWholeIsRefused) {
    folder_.Write("rom.s", "S00600004844521B\r\n\r\n" + kImage102);
    folder_.Write("rom.sv", Scrambled(kImage201A));
    Report report;
    auto watch = CatchReport(report);
    ui::TForm1& form = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->Seen(); }));

    // A start-up file is named without its folder, whereas a chosen file is reported with its full
    // path.
    EXPECT_EQ(report.text.toStdString(),
              "ファイル「rom.s」の2行目が空行です。空行を取り除いたファイルを指定してください。");
    EXPECT_EQ(form.Label5->text(), QString()) << "rom.sv is not taken in its place";
    EXPECT_EQ(form.LineStore().Count(), 0u);
    EXPECT_EQ(form.Panel6->Caption(), QStringLiteral("ファイルを指定してください。"));
    EXPECT_TRUE(form.BitBtn3->isVisible());
}

// The path is never written, so opening it fails. The report for a missing file has its own
// wording and carries no error number.
TEST_F(WindowTest, ChosenFileThatCannotBeReadIsReported) {
    ui::TForm1& form = Start();
    Report report;
    auto watch = CatchReport(report);
    ChooseFile(form, folder_ / "missing.sv");
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->Seen(); }));

    EXPECT_EQ(report.text.toStdString(), "ファイル「" + (folder_ / "missing.sv").string() +
                                             "」がありません。ファイルを指定し直してください。");
    EXPECT_EQ(form.Panel6->Caption(), QStringLiteral("ファイル読込中"));
    EXPECT_FALSE(form.BitBtn3->isVisible());
    EXPECT_EQ(form.LineStore().Count(), 0u);
}

} // namespace
} // namespace nr::testing
