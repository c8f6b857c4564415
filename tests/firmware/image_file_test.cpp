#include "firmware/image_file.h"

#include "firmware/scramble.h"
#include "firmware/sha256.h"
#include "support/lines.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
    const struct {
        const char* name;
        std::string text;
        const char* refusal; // nullptr: loaded
    } cases[] = {
        {"CrLf", kHeader + "\r\n" + kStamp102 + "\r\n" + kData + "\r\n" + kEnd + "\r\n", nullptr},
        {"LineOf4095Bytes", kStamp102 + "\n" + std::string(4095, 'F') + "\n", nullptr},
        {"EmptyLineInTheMiddle", kHeader + "\n" + kStamp102 + "\n\n" + kData + "\n",
         "line 3 is empty"},
        {"EmptyFirstLine", "\r\n" + kStamp102 + "\r\n" + kData + "\r\n", "line 1 is empty"},
        // A file converted to CR LF twice: every line is followed by an empty one.
        {"CrCrLf", kHeader + "\r\r\n" + kStamp102 + "\r\r\n", "line 2 is empty"},
        {"LfCrLineEnds", kHeader + "\n\r" + kStamp102 + "\n\r", "line 2 is empty"},
        {"EmptyLastLine", kHeader + "\n" + kStamp102 + "\n" + kData + "\n\n", "line 4 is empty"},
        {"LineOf4096Bytes", kStamp102 + "\n" + kData + "\n" + std::string(4096, 'F') + "\n",
         "line 3 is 4096 bytes long"},
        {"NoStamp", kHeader + "\r\n" + kData + "\r\n", "carries no version stamp"},
        {"Empty", "", "carries no version stamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const auto file = folder.Write("image.s", c.text);
        LineStore store;
        if (c.refusal == nullptr) {
            const ImageFile loaded = LoadChosenImage(file, store);
            EXPECT_EQ(loaded.version, "1.02");
            EXPECT_EQ(LinesOf(store), LinesOf(c.text));
            continue;
        }
        try {
            LoadChosenImage(file, store);
            ADD_FAILURE() << "loaded";
        } catch (const ImageRefused& refused) {
            const std::string message = refused.what();
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        }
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
// refused rather than passed over for rom.sv.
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
}

} // namespace
} // namespace nr::firmware
