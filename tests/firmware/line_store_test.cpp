/*
 * Checks how LineStore cuts text into lines, finds bytes within them and loads files. Table-driven
 * suites cover line breaks, needles and unreadable files, and plain tests cover exact bytes, the
 * size limit and replacement of old content. StoreHolding builds a filled store through a real
 * load, and RefusedLoadProblem uses it to check that a failed load changes nothing before handing
 * back the FileProblem for the caller to compare. The unreadable-file suite is instantiated twice,
 * once with cases written here and once with those from SystemUnreadableCases.
 */
#include "firmware/line_store.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "support/lines.h"
#include "unreadable_cases.h"

namespace nr::firmware {
namespace {

using testing::DataFile;
using testing::LinesOf;
using testing::TempDir;
using namespace std::string_literals;

struct SplitCase {
    std::string name;
    std::string text;
    std::vector<std::string> lines;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, EndsEachLineAtOneBreak) {
    EXPECT_EQ(LinesOf(GetParam().text), GetParam().lines);
}

const std::string kLongLine(10'000, 'L');
// One byte short of a block, so the byte appended next has index 63 and the one after it index 64.
// In k63 + "\r\nb" the CR therefore ends one block and its LF starts the next, yet they must still
// count as one break.
const std::string k63(63, 'a');

// A break ends a line rather than opening one, so "a\nb\n" has two lines and "\n\n" two empty
// ones. CR joins only an LF directly after it: "a\r\r\nb" is a lone CR and then a CR LF, which
// gives "a", "" and "b".
INSTANTIATE_TEST_SUITE_P(
    Breaks, SplitLinesTest,
    ::testing::Values(
        SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}}, SplitCase{"LoneCr", "a\rb\r", {"a", "b"}},
        SplitCase{"LoneLf", "a\nb\n", {"a", "b"}},
        SplitCase{"Mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        SplitCase{"NoTrailingBreak", "a\r\nb", {"a", "b"}}, SplitCase{"Empty", "", {}},
        SplitCase{"OnlyABreak", "\r\n", {""}}, SplitCase{"EmptyLinesKept", "\n\n", {"", ""}},
        SplitCase{"CrBeforeCrLf", "a\r\r\nb", {"a", "", "b"}},
        SplitCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
        SplitCase{"CrAtEndAfterCrLf", "a\r\n\r", {"a", ""}},
        SplitCase{"NulsKept", "a\0b\r\n\0"s, {"a\0b"s, "\0"s}},
        SplitCase{"HighBytesKept", "\xff\x80\x7f\n", {"\xff\x80\x7f"}},
        SplitCase{"LongLineWhole", "x\n" + kLongLine + "\r\ny", {"x", kLongLine, "y"}},
        // Breaks are found 64 bytes at a time; these sit at the edges of those blocks.
        SplitCase{"CrLfAcrossBlocks", k63 + "\r\nb", {k63, "b"}},
        SplitCase{"LoneCrEndsABlock", k63 + "\rb", {k63, "b"}},
        SplitCase{"LfStartsABlock", k63 + "b\n\n", {k63 + "b", ""}},
        SplitCase{"CrEndsTheText", k63 + "b\r", {k63 + "b"}}),
    [](const auto& info) { return info.param.name; });

struct FindCase {
    std::string name;
    std::string needle;
    // Line and column both count from 0; nullopt means that the needle must not be found.
    std::optional<LinePlace> place;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class FindTest : public ::testing::TestWithParam<FindCase> {};

// Line 2 is changed in place to hold a line break byte, as a descrambled line may.
TEST_P(FindTest, FindsTheFirstPlaceInsideOneLine) {
    LineStore store;
    store.Assign("ab\ncdab\r\nXYZ\nef");
    store.ChangeEachLine([](std::span<char> line) {
        // The callback gets a span of fixed length, so the replacement has to be as long as "XYZ",
        // three bytes.
        if (std::string_view(line.data(), line.size()) == "XYZ") {
            std::copy_n("b\nc", 3, line.begin());
        }
    });
    // The needles holding a line break depend on this change, so the test stops here if it did not
    // take effect.
    ASSERT_EQ(store.Line(2), "b\nc");

    const std::optional<LinePlace> place = store.Find(GetParam().needle);

    // Stopping on a mismatch lets the block below read both places: once `place` is set, the
    // expected one is too.
    ASSERT_EQ(place.has_value(), GetParam().place.has_value());
    if (place) {
        EXPECT_EQ(place->line, GetParam().place->line);
        EXPECT_EQ(place->column, GetParam().place->column);
    }
}

INSTANTIATE_TEST_SUITE_P(Needles, FindTest,
                         ::testing::Values(FindCase{"StartOfTheText", "ab", LinePlace{0, 0}},
                                           FindCase{"EndsALine", "dab", LinePlace{1, 1}},
                                           FindCase{"FirstOfTwo", "cd", LinePlace{1, 0}},
                                           FindCase{"LastLine", "f", LinePlace{3, 1}},
                                           FindCase{"AcrossABreakIsSkipped", "b\nc",
                                                    LinePlace{2, 0}},
                                           FindCase{"OnlyAcrossBreaks", "ab\r\n", std::nullopt},
                                           FindCase{"BreakByteInsideALine", "\n", LinePlace{2, 1}},
                                           FindCase{"Missing", "abc", std::nullopt},
                                           FindCase{"Empty", "", LinePlace{0, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST(LineStoreTest, EmptyStoreFindsNothing) {
    LineStore store;
    EXPECT_FALSE(store.Find("").has_value());
    store.Assign("a\n");
    store.Clear();
    EXPECT_FALSE(store.Find("a").has_value());
}

// A store that already holds something, to show that a failed load leaves it alone.
LineStore StoreHolding(std::vector<std::string> lines) {
    // The folder object ends with this function while the store is returned, so callers read the
    // lines after `dir` has been destroyed.
    TempDir dir;
    std::string text;
    for (const auto& line : lines) {
        text += line + "\r\n";
    }
    LineStore store;
    store.LoadFromFile(dir.Write("earlier.s", text));
    return store;
}

TEST(LineStoreTest, LoadsTheBytesOfTheFileExactly) {
    std::string allBytes;
    for (int value = 0; value < 256; ++value) {
        // CR and LF would split the line, so it carries the other 254 byte values.
        if (value != '\r' && value != '\n') {
            allBytes += static_cast<char>(value);
        }
    }
    TempDir dir;
    // CR LF, LF and CR each end a line here, and the last line has no break. The LF right after
    // the CR LF gives the empty second line.
    const auto file = dir.Write("image.s", allBytes + "\r\n\n" + kLongLine + "\rlast");

    // The store starts with three lines so that a load that appended instead of replacing would
    // show up.
    LineStore store = StoreHolding({"old 1", "old 2", "old 3"});
    store.LoadFromFile(file);

    EXPECT_EQ(LinesOf(store), (std::vector<std::string>{allBytes, "", kLongLine, "last"}));
}

TEST(LineStoreTest, LoadsTheSampleImage) {
    LineStore store;
    store.LoadFromFile(DataFile("sample.s"));
    ASSERT_EQ(store.Count(), 40u);
    EXPECT_EQ(store.Line(0), "S01100004E522D363137342073616D706C65AD");
    EXPECT_EQ(store.Line(39), "S9031000EC");
}

TEST(LineStoreTest, EmptyFileEmptiesTheStore) {
    TempDir dir;
    LineStore store = StoreHolding({"old"});
    store.LoadFromFile(dir.Write("empty.s", ""));
    EXPECT_EQ(store.Count(), 0u);
}

TEST(LineStoreTest, AcceptsAFileOfExactlyTheLimit) {
    // 5,000 lines of 99 characters and LF: exactly the limit.
    const std::string line(99, 'D');
    std::string text;
    for (int i = 0; i < 5'000; ++i) {
        text += line + "\n";
    }
    // Each line takes 100 bytes with its LF, so 5,000 of them make 500,000. If the limit changes,
    // the test stops here instead of passing with a text that is no longer at the edge.
    ASSERT_EQ(text.size(), LineStore::kTextLimit);
    TempDir dir;

    LineStore store;
    store.LoadFromFile(dir.Write("limit.s", text));

    EXPECT_EQ(store.Count(), 5'000u);
    EXPECT_EQ(store.Line(4'999), line);
}

// Loads a file that must be refused and returns the problem; the store must keep what it held.
FileProblem RefusedLoadProblem(const std::filesystem::path& file) {
    // Two known lines, so that both a cleared and a partly overwritten store would differ from
    // them.
    LineStore store = StoreHolding({"kept 1", "kept 2"});
    try {
        store.LoadFromFile(file);
    } catch (const FileError& error) {
        EXPECT_EQ(LinesOf(store), (std::vector<std::string>{"kept 1", "kept 2"}));
        EXPECT_EQ(error.Problem().file, file);
        return error.Problem();
    }
    // ASSERT macros and FAIL work only in functions returning void, so this records the failure
    // and returns an empty problem for the caller to compare.
    ADD_FAILURE() << "no FileError for " << file;
    return {};
}

TEST(LineStoreTest, RefusesAFileOneByteOverTheLimit) {
    TempDir dir;
    const auto file = dir.Write("big.s", std::string(LineStore::kTextLimit + 1, 'B'));

    EXPECT_EQ(RefusedLoadProblem(file).kind, FileProblem::Kind::kTooLarge);
}

class UnreadableFileTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFileTest, RaisesFileErrorWithTheCauseAndKeepsTheStore) {
    TempDir dir;
    // The case builds its file inside this test's folder, so `dir` has to stay alive until the
    // load has been tried.
    const auto file = GetParam().make(dir);

    const FileProblem problem = RefusedLoadProblem(file);

    EXPECT_EQ(problem.kind, GetParam().kind);
    EXPECT_EQ(problem.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnreadableFileTest,
    ::testing::Values(UnreadableCase{"Missing", FileProblem::Kind::kSystem, ENOENT,
                                     [](const TempDir& dir) {
                                         // Nothing is created at this path, which is what makes
                                         // the system report ENOENT.
                                         return dir / "missing.s";
                                     }},
                      UnreadableCase{"Directory", FileProblem::Kind::kDirectory, 0,
                                     [](const TempDir& dir) {
                                         std::filesystem::create_directory(dir / "folder.s");
                                         return dir / "folder.s";
                                     }}),
    [](const auto& info) { return info.param.name; });

// These causes need system calls of their own, so they come from a function defined in another
// source file and run through the same test body.
INSTANTIATE_TEST_SUITE_P(SystemCauses, UnreadableFileTest,
                         ::testing::ValuesIn(SystemUnreadableCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nr::firmware
