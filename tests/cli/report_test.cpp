// The command's text report: the status line at each width, the terminal it draws on, the
// plain form, and the wait while the device programs.

#include "cli/report.h"

#include "support/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace nr::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Half of a 120,000-byte upload at 9600 bit/s: 62.5 s left.
UploadProgress Half() {
    return {.position = 1233,
            .lines = 1234,
            .lineCount = 2468,
            .bytesSent = 60000,
            .totalBytes = 120000,
            .bytesPerSecond = 958.4,
            .timeLeft = std::chrono::milliseconds(62500)};
}

TEST(StatusLine, FitsTheWidthDroppingTheLeastNeededFieldsFirst) {
    struct Case {
        std::size_t width;
        const char* line;
    };
    const Case cases[] = {
        {200,
         "[##########..........] 50%  1234/2468 lines  60000/120000 bytes  958 B/s  1:03 left"},
        {80, "[##########..........] 50%  60000/120000 bytes  958 B/s  1:03 left"},
        {60, "[##########..........] 50%  958 B/s  1:03 left"},
        {40, "[##########..........] 50%  1:03 left"},
        {30, "[#####.....] 50%  1:03 left"},
        {20, "50%  1:03 left"},
        {2, "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = StatusLine(Half(), c.width);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(line.size(), c.width);
    }
}

// The text that one device's report writes, kept in memory.
class Captured {
public:
    explicit Captured(TextScreen screen)
        : out_(::open_memstream(&text_, &size_)), report_("COM1", out_, stderr, screen) {}
    ~Captured() {
        std::fclose(out_);
        std::free(text_);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    TextReport& Report() { return report_; }
    std::string Text() {
        std::fflush(out_);
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* out_;
    TextReport report_;
};

// Each redraw of a terminal's status line, and the lines of anything else.
std::vector<std::string> Pieces(const std::string& text, const char* separators) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find_first_of(separators, from);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > from) {
            pieces.push_back(text.substr(from, stop - from));
        }
        from = stop + 1;
    }
    return pieces;
}

// An upload from 0 to 100 % and then 2 s of programming.
void Upload(TextReport& report) {
    for (int percent = 0; percent <= 100; ++percent) {
        UploadProgress progress = Half();
        progress.bytesSent = percent * 1200;
        progress.timeLeft = std::chrono::milliseconds((100 - percent) * 1250);
        report.Progress(progress);
    }
    for (const int seconds : {0, 0, 1, 1, 2}) {
        report.Programming(seconds);
    }
    report.Programmed("2.00");
}

TEST(TextReport, OnATerminalEachRedrawFitsItsWidth) {
    for (const std::size_t columns : {40U, 80U, 120U, 200U}) {
        SCOPED_TRACE(columns);
        Captured captured(TextScreen{.redraw = true, .columns = columns});
        Upload(captured.Report());
        const std::string text = captured.Text();
        std::vector<std::string> redraws;
        for (const std::string& piece : Pieces(text, "\r\n")) {
            const std::string shown =
                piece.ends_with("\x1b[K") ? piece.substr(0, piece.size() - 3) : piece;
            EXPECT_LT(shown.size(), columns) << shown;
            redraws.push_back(shown);
        }
        EXPECT_EQ(redraws.back(), "COM1: programmed: 2.00");
        // Each second of programming is drawn once.
        const auto programming = std::count_if(redraws.begin(), redraws.end(), [](auto& shown) {
            return shown.find("programming") != std::string::npos;
        });
        EXPECT_EQ(programming, 3);
    }
}

TEST(TextReport, ElsewhereALinePerTenPercentAndNoControlCharacters) {
    Captured captured(TextScreen{.redraw = false, .columns = 40});
    Upload(captured.Report());
    const std::string text = captured.Text();
    EXPECT_THAT(text, Not(HasSubstr("\r")));
    EXPECT_THAT(text, Not(HasSubstr("\x1b")));
    const std::vector<std::string> lines = Pieces(text, "\n");
    ASSERT_EQ(lines.size(), 11U + 1 + 1);
    EXPECT_EQ(lines[0],
              "COM1: [....................] 0%  1234/2468 lines  0/120000 bytes  958 B/s  "
              "2:05 left");
    EXPECT_EQ(lines[11], "COM1: every byte sent, the device is programming");
    EXPECT_EQ(lines[12], "COM1: programmed: 2.00");
}

// What a device or an image says reaches the terminal with no control character in it, a
// backslash doubled, and the rest of its UTF-8 as it is.
TEST(ForTerminal, EscapesEveryControlAndEveryByteThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "Ver 1.00.03", "Ver 1.00.03"},
        {"empty", "", ""},
        {"title sequence", "\x1b]0;owned\x07 1.0", "\\x1b]0;owned\\x07 1.0"},
        {"bell", "a\ab", "a\\x07b"},
        {"carriage return", "1.0\rfake", "1.0\\x0dfake"},
        {"tab and line feed", "a\tb\nc", "a\\x09b\\x0ac"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 CSI",
         "\xc2\x9b"
         "2J",
         "\\u009b2J"},
        {"C1 first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        {"after C1: no-break space and e-acute", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        {"Japanese", "バージョン 2.00", "バージョン 2.00"},
        {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"lone CSI byte",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"cut sequence", "\xe3\x83", "\\xe3\\x83"},
        {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"bad byte then ESC", "\xff\x1b[K", "\\xff\\x1b[K"},
        // A backslash is escaped too: a literal "\x1b" never looks like an escaped ESC.
        {"literal escape", "\\x1b", "\\\\x1b"},
        {"backslash then ESC", "\\\x1b", "\\\\\\x1b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ForTerminal(c.text), c.shown) << c.name;
    }
}

// Japanese takes two columns a character on a terminal: a line is measured and cut by its
// columns, never inside a character.
TEST(Columns, CountsWideCharactersTwiceAndCutsBetweenCharacters) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::size_t room;
        std::string fits;
    };
    const Case cases[] = {
        {"COM1: 50%", 9, 5, "COM1:"},
        {"", 0, 3, ""},
        {"残り 1:02", 9, 9, "残り 1:02"},
        // Half of a wide character does not fit.
        {"残り 1:02", 9, 3, "残"},
        {"残り 1:02", 9, 1, ""},
        {"ｶﾅ and ＡＢ", 11, 6, "ｶﾅ and"},
        {"été 一", 6, 5, "été "},
        {"\xf0\xa0\x80\x80x", 3, 2, "\xf0\xa0\x80\x80"},
        // A byte of no valid sequence (as ForTerminal would never leave it) is one column.
        {"a\xff"
         "b",
         3, 2, "a\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Columns(c.text), c.columns);
        EXPECT_EQ(FirstColumns(c.text, c.room), c.fits);
    }
}

// A pseudo-terminal as standard output: its size, the variable COLUMNS, and TERM.
TEST(ScreenOf, RedrawsOnATerminalThatCanAndTakesItsWidth) {
    struct Case {
        const char* name;
        bool terminal;
        unsigned short terminalColumns;
        const char* columnsVariable;
        const char* term;
        TextScreen screen;
    };
    const Case cases[] = {
        {"terminal", true, 100, "57", "xterm", {true, 100}},
        {"terminal without a size", true, 0, "57", "xterm", {true, 57}},
        {"nothing said", true, 0, nullptr, "xterm", {true, 80}},
        {"dumb terminal", true, 100, nullptr, "dumb", {false, 100}},
        {"no TERM", true, 100, nullptr, nullptr, {false, 100}},
        {"a file", false, 0, "57", "xterm", {false, 57}},
        {"a width that is not only a number", false, 0, "57abc", "xterm", {false, 80}},
        {"a width of nothing", false, 0, "0", "xterm", {false, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScopedEnv columns("COLUMNS", c.columnsVariable);
        const testing::ScopedEnv term("TERM", c.term);
        int master = -1;
        int slave = -1;
        std::FILE* out = nullptr;
        if (c.terminal) {
            winsize size{.ws_row = 24, .ws_col = c.terminalColumns, .ws_xpixel = 0, .ws_ypixel = 0};
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
            out = ::fdopen(slave, "w");
        } else {
            out = std::tmpfile();
        }
        ASSERT_NE(out, nullptr);
        const TextScreen screen = ScreenOf(out);
        EXPECT_EQ(screen.redraw, c.screen.redraw);
        EXPECT_EQ(screen.columns, c.screen.columns);
        std::fclose(out);
        if (master >= 0) {
            ::close(master);
        }
    }
}

} // namespace
} // namespace nr::cli
