#include "firmware/image_file.h"

#include "firmware/scramble.h"
#include "firmware/sha256.h"
#include "support/lines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace nr::firmware {
namespace {

using testing::LinesOf;
using testing::StampLine;

// The file button and the command's --image descramble by the name alone.
TEST(ScrambledImageName, IsTheExtensionSvInAnyAsciiCase) {
    const struct {
        const char* name;
        bool scrambled;
    } cases[] = {
        {"rom.sv", true},
        {"ROM.SV", true},
        {"/images/new.sV", true},
        {"a.b.Sv", true},
        {".sv", true}, // the whole name is its extension, as the file button takes it
        {"rom.s", false},
        {"rom.svx", false},
        {"rom.sv.s", false},
        {"romsv", false},
        {"rom.sv/rom.s", false},  // the folder's name does not count
        {"rom\x0Esv", false},     // a control character is no "."
        {"rom.\xC5\xBFv", false}, // "ſ", which Unicode upper-cases to "S", is no ASCII letter
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsScrambledImageName(c.name), c.scrambled) << c.name;
    }
}

const std::string kHeader = "S00600004844521B";
const std::string kStamp102 = StampLine("003130322020");
const std::string kData = "S1130010000102030405060708090A0B0C0D0E0F64";
const std::string kEnd = "S705000000FA";

// A file that the device would not receive whole is refused before anything is sent, naming
// the line; one that it would is loaded as it is.
TEST(ChosenImage, IsRefusedWhenALineCannotBeSentWhole) {
    using Kind = FileProblem::Kind;
    const struct {
        const char* name;
        std::string text;
        std::optional<FileProblem::Kind> refusal; // none: loaded
        std::size_t line = 0;
        std::size_t length = 0;
    } cases[] = {
        {"CrLf", kHeader + "\r\n" + kStamp102 + "\r\n" + kData + "\r\n" + kEnd + "\r\n", {}},
        {"LineOf4095Bytes", kStamp102 + "\n" + std::string(4095, 'F') + "\n", {}},
        {"EmptyLineInTheMiddle", kHeader + "\n" + kStamp102 + "\n\n" + kData + "\n",
         Kind::kEmptyLine, 3},
        {"EmptyFirstLine", "\r\n" + kStamp102 + "\r\n" + kData + "\r\n", Kind::kEmptyLine, 1},
        // A file converted to CR LF twice: every line is followed by an empty one.
        {"CrCrLf", kHeader + "\r\r\n" + kStamp102 + "\r\r\n" + kData + "\r\r\n", Kind::kEmptyLine,
         2},
        {"LfCrLineEnds", kHeader + "\n\r" + kStamp102 + "\n\r" + kData + "\n\r", Kind::kEmptyLine,
         2},
        {"EmptyLineBeforeTrailingOnes", kStamp102 + "\n\n" + kData + "\n\n\n", Kind::kEmptyLine, 2},
        {"LineOf4096Bytes", kStamp102 + "\n" + kData + "\n" + std::string(4096, 'F') + "\n",
         Kind::kLongLine, 3, 4096},
        {"NoStamp", kHeader + "\r\n" + kData + "\r\n", Kind::kNoVersionStamp},
        {"Empty", "", Kind::kNoVersionStamp},
        {"OnlyEmptyLines", "\r\n\r\n", Kind::kNoVersionStamp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const auto file = folder.Write("image.s", c.text);
        LineStore store;
        if (!c.refusal) {
            const ImageFile loaded = LoadChosenImage(file, store);
            EXPECT_EQ(loaded.version, "1.02");
            EXPECT_EQ(LinesOf(store), LinesOf(c.text));
            continue;
        }
        try {
            LoadChosenImage(file, store);
            ADD_FAILURE() << "loaded";
        } catch (const ImageRefused& refused) {
            const FileProblem& problem = refused.Problem();
            EXPECT_EQ(problem.kind, *c.refusal);
            EXPECT_EQ(problem.file, file);
            EXPECT_EQ(problem.line, c.line);
            EXPECT_EQ(problem.length, c.length);
        }
    }
}

// Empty lines after the last real line, however they end, are left out: the image goes out
// with the one end mark that follows it. The facts stay those of the file as read.
TEST(ChosenImage, DropsTheEmptyLinesAtItsEnd) {
    const std::vector<std::string> lines = {kHeader, kStamp102, kData, kEnd};
    const struct {
        const char* name;
        const char* lineEnd;
        const char* trailing;
    } cases[] = {
        {"NoneAfterLf", "\n", ""},
        {"OneLf", "\n", "\n"},
        {"ManyLf", "\n", "\n\n\n\n"},
        {"OneCrLf", "\r\n", "\r\n"},
        {"ManyCrLf", "\r\n", "\r\n\r\n\r\n"},
        {"CrLfConvertedTwice", "\r\n", "\r\r\n"},
        {"OneCr", "\r", "\r"},
        {"MixedBreaks", "\r\n", "\n\r\r\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string& line : lines) {
            text += line + c.lineEnd;
        }
        text += c.trailing;
        testing::TempDir folder;
        LineStore store;
        const ImageFile loaded = LoadChosenImage(folder.Write("image.s", text), store);
        EXPECT_EQ(LinesOf(store), lines);
        EXPECT_EQ(loaded.bytes, text.size());
        EXPECT_EQ(loaded.sha256, Sha256::HexOf(text));
    }
}

// The record describes the bytes that were loaded, and so sent, even when the file changes
// before the update.
TEST(ChosenImage, FactsAreThoseOfTheBytesRead) {
    testing::TempDir folder;
    const std::string plain = kHeader + "\r\n" + kStamp102 + "\r\n" + kEnd + "\r\n";
    std::string scrambled;
    for (const std::string& line : LinesOf(plain)) {
        scrambled += ScrambleLine(line) + "\r\n";
    }
    const auto file = folder.Write("image.sv", scrambled);
    LineStore store;
    const ImageFile loaded = LoadChosenImage(file, store);
    folder.Write("image.sv", plain + plain);

    EXPECT_EQ(loaded.path, file);
    EXPECT_EQ(loaded.bytes, scrambled.size());
    EXPECT_EQ(loaded.sha256, Sha256::HexOf(scrambled)) << "the file's bytes, not descrambled";
    EXPECT_EQ(LinesOf(store), LinesOf(plain));
}

// rom.s wins when it carries a stamp; a stamped start-up image that cannot be sent whole is
// refused rather than passed over for rom.sv. Its empty last lines are dropped as a chosen
// file's are.
TEST(StartupImage, IsRefusedWhenItsStampedFileCannotBeSentWhole) {
    testing::TempDir folder;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    folder.Write("rom.s", kStamp102 + "\n\n" + kData + "\n");
    folder.Write("rom.sv", ScrambleLine(kStamp102) + "\n" + ScrambleLine(kEnd) + "\n");
    LineStore store;
    EXPECT_THROW(LoadStartupImage(store), ImageRefused);
    folder.Write("rom.s", kHeader + "\n\n" + kData + "\n"); // no stamp: rom.sv is taken
    const ImageFile loaded = LoadStartupImage(store);
    std::filesystem::current_path(before);

    EXPECT_EQ(loaded.path, "rom.sv");
    EXPECT_EQ(loaded.version, "1.02");
    EXPECT_EQ(LinesOf(store), (std::vector<std::string>{kStamp102, kEnd}));

    std::filesystem::current_path(folder.path());
    folder.Write("rom.s", kStamp102 + "\r\n" + kData + "\r\n\r\n\r\n");
    const ImageFile trailing = LoadStartupImage(store);
    std::filesystem::current_path(before);
    EXPECT_EQ(trailing.path, "rom.s");
    EXPECT_EQ(LinesOf(store), (std::vector<std::string>{kStamp102, kData}));
}

} // namespace
} // namespace nr::firmware
