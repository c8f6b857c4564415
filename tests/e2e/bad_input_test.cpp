// What the user can feed the window: odd firmware files and odd passwords. A file is either
// loaded whole or refused with the standard error report: one that cannot be read leaves the
// line store as it was, one that must not be sent leaves nothing to send; a password reaches
// the device as exactly its Shift-JIS bytes.

#include "e2e_support.h"

#include "firmware/scramble.h"
#include "support/lines.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace nr::testing {
namespace {

using namespace std::string_literals;

const QString kVersion102 = QStringLiteral("NR-6174 Ver  1.02");
const QString kVersion201 = QStringLiteral("NR-6174 Ver  2.01");

// A plain image whose second line carries the stamp of version 1.02 or 2.01.
std::vector<std::string> ImageLines(const char* stamp) {
    return {"S00600004844521B", StampLine(stamp), "S1130010000102030405060708090A0B0C0D0E0F64",
            "S705000000FA"};
}
const std::vector<std::string> kLines102 = ImageLines("003130322020");
const std::vector<std::string> kLines201 = ImageLines("003230312020");

// The lines, each followed by the next of the given breaks in turn.
std::string Joined(const std::vector<std::string>& lines, std::vector<std::string> breaks) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i] + breaks[i % breaks.size()];
    }
    return text;
}

// Lines of 100 bytes of every value but CR and LF, in an irregular order.
std::vector<std::string> GarbageLines(int count) {
    std::vector<std::string> lines;
    std::uint32_t state = 0x6174;
    for (int i = 0; i < count; ++i) {
        std::string line;
        while (line.size() < 100) {
            state = state * 1664525u + 1013904223u;
            const char byte = static_cast<char>(state >> 24);
            if (byte != '\r' && byte != '\n') {
                line += byte;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// The 2.01 image filled up with data lines to exactly `size` bytes, LF after each line.
std::vector<std::string> LinesFilling(std::size_t size) {
    std::vector<std::string> lines = kLines201;
    std::size_t total = Joined(lines, {"\n"}).size();
    const std::string filler = "S1130020000102030405060708090A0B0C0D0E0F54";
    while (total + filler.size() + 1 < size) {
        lines.push_back(filler);
        total += filler.size() + 1;
    }
    lines.push_back(std::string(size - total - 1, 'F'));
    return lines;
}

struct ImageCase {
    const char* name;
    // Makes the file in the folder and returns its path.
    std::function<std::filesystem::path(const TempDir&)> make;
    // Loaded: the lines the store holds afterwards and the version shown.
    std::vector<std::string> lines;
    QString version;
    // Refused: the report's text after the file's name, and whether the store and the version stay
    // (a file that cannot be read) or are cleared (one that must not be sent).
    const char* refusal = nullptr;
    bool keepsTheEarlierImage = true;
};

void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes the bytes as a file of the given name.
std::function<std::filesystem::path(const TempDir&)> FileOf(const char* name, std::string bytes) {
    return [name, bytes](const TempDir& folder) {
        return folder.Write(name, bytes);
    };
}

class ChosenImage : public EndToEnd, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ChosenImage, IsLoadedWholeOrRefusedWithAReport) {
    const ImageCase& c = GetParam();
    ui::TForm1& form = Start();
    TypeText(form.MaskEdit1, kPassword);
    ChooseFile(form, folder_.Write("first.s", Joined(kLines102, {"\r\n"})));
    ASSERT_EQ(form.Label5->text(), kVersion102);
    ErrorReports reports;
    const std::filesystem::path file = c.make(folder_);
    ChooseFile(form, file);

    if (c.refusal == nullptr) {
        EXPECT_TRUE(reports.All().empty());
        EXPECT_EQ(LinesOf(form.LineStore()), c.lines);
        EXPECT_EQ(form.Label5->text(), c.version);
        EXPECT_FALSE(form.Panel6->isVisible());
    } else {
        ASSERT_TRUE(WaitFor([&] { return !reports.All().empty(); }, 2s));
        EXPECT_EQ(reports.All()[0].title, QStringLiteral("nr-fwupdate"));
        const std::string text = reports.All()[0].text.toStdString();
        const std::string name =
            (std::string(c.refusal).starts_with("」は") ? "「" : "ファイル「") + file.string();
        EXPECT_EQ(text, name + c.refusal);
        if (c.keepsTheEarlierImage) {
            EXPECT_EQ(LinesOf(form.LineStore()), kLines102) << "the store keeps the earlier image";
            EXPECT_EQ(form.Label5->text(), kVersion102);
        } else {
            EXPECT_EQ(form.LineStore().Count(), 0u) << "nothing is sent under the earlier version";
            EXPECT_EQ(form.Label5->text(), QString());
        }
    }
    EXPECT_EQ(form.BitBtn1->isEnabled(), !form.Label5->text().isEmpty())
        << "what has a version can be sent, and only that";
    EXPECT_TRUE(Repaints(form));
}

// The endings of the window's Japanese refusals, after the file's name.
const char* const kNoVersion =
    "」にバージョン情報がありません。正しいファームファイルを指定してください。";
const char* const kTooLarge =
    "」が大きすぎます（500000バイトまで）。正しいファームファイルを指定してください。";

const std::vector<std::string> kGarbage = GarbageLines(100);
const std::vector<std::string> kWithNuls = {kLines201[0], kLines201[1], "S1\0\0\0"s + "13\0"s,
                                            "\0"s, kLines201[3]};
const std::vector<std::string> kFullImage = LinesFilling(firmware::LineStore::kTextLimit);

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ChosenImage,
    ::testing::Values(
        // A file without a version stamp is never sent under the earlier file's version.
        ImageCase{"Empty", FileOf("empty.s", ""), {}, {}, kNoVersion, false},
        ImageCase{"SingleLineHoldingTheStamp",
                  FileOf("single.s", kLines201[1]),
                  {},
                  {},
                  kNoVersion,
                  false},
        ImageCase{"BinaryGarbage",
                  FileOf("garbage.s", Joined(kGarbage, {"\n", "\r\n", "\r"})),
                  {},
                  {},
                  kNoVersion,
                  false},
        // An empty line would end the image early at the device.
        ImageCase{"CrLfConvertedTwice",
                  FileOf("twice.s", Joined(kLines201, {"\r\r\n"})),
                  {},
                  {},
                  "」の2行目が空行です。空行を取り除いたファイルを指定してください。",
                  false},
        // Empty lines after the last one are left out: the end mark goes once, after it.
        ImageCase{"EmptyLinesAtTheEnd",
                  FileOf("trailing.s", Joined(kLines201, {"\r\n"}) + "\r\n\r\n"), kLines201,
                  kVersion201},
        ImageCase{"NulBytes", FileOf("nul.s", Joined(kWithNuls, {"\r\n"})), kWithNuls, kVersion201},
        ImageCase{"CrOnlyLineEnds", FileOf("cr.s", Joined(kLines201, {"\r"})), kLines201,
                  kVersion201},
        ImageCase{"LfOnlyLineEnds", FileOf("lf.s", Joined(kLines201, {"\n"})), kLines201,
                  kVersion201},
        ImageCase{"MixedLineEnds", FileOf("mixed.s", Joined(kLines201, {"\r", "\r\n", "\n"})),
                  kLines201, kVersion201},
        ImageCase{"ExactlyTheSizeLimit", FileOf("full.s", Joined(kFullImage, {"\n"})), kFullImage,
                  kVersion201},
        ImageCase{
            "OneByteOverTheSizeLimit",
            FileOf("over.s", Joined(LinesFilling(firmware::LineStore::kTextLimit + 1), {"\n"})),
            {},
            {},
            kTooLarge},
        ImageCase{"TenMegabyteLine",
                  FileOf("long.s", std::string(10'000'000, 'S') + "\r\n"),
                  {},
                  {},
                  kTooLarge},
        ImageCase{"SymlinkLoop",
                  [](const TempDir& folder) {
                      const auto loop = folder / "loop.s";
                      std::filesystem::create_symlink("loop.s", loop);
                      return loop;
                  },
                  {},
                  {},
                  "」が読めません（エラー番号 40）。別のファイルを指定してください。"},
        ImageCase{"Fifo",
                  [](const TempDir& folder) {
                      const auto fifo = folder / "fifo.s";
                      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                      return fifo;
                  },
                  {},
                  {},
                  "」はファイルではありません。ファームファイルを指定してください。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, UnreadableChosenImageIsRefusedWithAReport) {
    ui::TForm1& form = Start();
    ChooseFile(form, folder_.Write("first.s", Joined(kLines102, {"\r\n"})));
    const std::filesystem::path secret = folder_.Write("secret.s", Joined(kLines201, {"\r\n"}));
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    ErrorReports reports;
    {
        const Unprivileged user;
        if (!user.Possible()) {
            GTEST_SKIP() << "root cannot act as the user nobody here, and root reads any file";
        }
        ChooseFile(form, secret);
    }
    ASSERT_TRUE(WaitFor([&] { return !reports.All().empty(); }, 2s));
    EXPECT_EQ(reports.All()[0].text.toStdString(),
              "ファイル「" + secret.string() +
                  "」を読む権限がありません。読めるファイルを指定してください。");
    EXPECT_EQ(LinesOf(form.LineStore()), kLines102);
    EXPECT_EQ(form.Label5->text(), kVersion102);
}

TEST_F(EndToEnd, StartupFileThatIsAFolderIsPassedOver) {
    std::filesystem::create_directory(folder_ / "rom.s");
    std::string scrambled;
    for (const std::string& line : kLines201) {
        scrambled += firmware::ScrambleLine(line) + "\r\n";
    }
    folder_.Write("rom.sv", scrambled);
    ErrorReports reports;
    ui::TForm1& form = Start();

    EXPECT_EQ(form.Label5->text(), kVersion201);
    EXPECT_EQ(LinesOf(form.LineStore()), kLines201);
    EXPECT_FALSE(form.Panel6->isVisible());
    EXPECT_TRUE(reports.All().empty());
}

// A password as the user enters it, and the bytes the device must receive for it.
struct PasswordCase {
    const char* name;
    QString text;
    bool pasted; // control characters cannot be typed, only pasted
    std::string bytes;
};

void PrintTo(const PasswordCase& c, std::ostream* out) {
    *out << c.name;
}

void Paste(QLineEdit* box, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
}

class PasswordOnTheLine : public EndToEnd, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordOnTheLine, IsItsShiftJisBytes) {
    const PasswordCase& c = GetParam();
    WriteImage(StampedImage(20));
    sim::Options options;
    options.password = c.bytes;
    StartDevice(options);
    ui::TForm1& form = Prepare(c.pasted ? QString() : c.text, QStringLiteral("9600"));
    if (c.pasted) {
        Paste(form.MaskEdit1, c.text);
    }
    ASSERT_EQ(form.MaskEdit1->text(), c.text);
    Click(form.BitBtn1);

    ASSERT_TRUE(WaitFor([&] { return CheckAccepted(form); }, 9s));
    const std::vector<Event> commands = EventsNamed(Transcript(1), "command");
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(commands[0].at("password_ok"), "true");
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, PasswordOnTheLine,
    ::testing::Values(
        PasswordCase{"SixteenAsciiCharacters", QStringLiteral("abcdefghijklmnop"), false,
                     "abcdefghijklmnop"},
        PasswordCase{"EightKanjiAreSixteenBytes", QStringLiteral("機器本体設定確認"), false,
                     "\x8B\x40\x8A\xED\x96\x7B\x91\xCC\x90\xDD\x92\xE8\x8A\x6D\x94\x46"},
        // The second bytes of 表 and ソ are 0x5C, the backslash.
        PasswordCase{"KanjiWithBackslashSecondBytes", QStringLiteral("表示ソフト"), false,
                     "\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67"},
        PasswordCase{"SixteenHalfWidthKatakana", QStringLiteral("ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀ"), false,
                     "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0"},
        PasswordCase{"ControlCharacters",
                     QStringLiteral("a\tb\x01\x1b"
                                    "c\x1f"),
                     true,
                     "a\tb\x01\x1b"
                     "c\x1f"},
        PasswordCase{"SubFsAndDelete", QStringLiteral("\x1a\x1c\x7f"), true, "\x1a\x1c\x7f"},
        PasswordCase{"StarAndHash", QStringLiteral("*a#b"), false, "*a#b"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device ends a command at CR: a line break in the password would split the request.
TEST_F(EndToEnd, PastedLineBreaksAreRefused) {
    WriteImage(StampedImage(20));
    ui::TForm1& form = Start();
    for (const QString& text : {QStringLiteral("nr6174\r*nr6174#UPDATE"),
                                QStringLiteral("nr6174\n"), QStringLiteral("\r\n")}) {
        form.MaskEdit1->clear();
        Paste(form.MaskEdit1, text);
        EXPECT_EQ(form.MaskEdit1->text(), QString()) << text.toStdString();
        EXPECT_FALSE(form.BitBtn1->isEnabled());
    }
}

} // namespace
} // namespace nr::testing
