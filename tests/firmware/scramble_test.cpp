#include "firmware/scramble.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "firmware/line_store.h"
#include "support/lines.h"

namespace nr::firmware {
namespace {

using testing::DataFile;
using testing::LinesOf;
using testing::ReadBytes;
using testing::TempDir;

// Every byte value at every column of the key: 256 values, then the same shifted by one column,
// so each value meets each offset.
std::string AllBytesOverManyColumns() {
    std::string line;
    for (int shift = 0; shift < 8; ++shift) {
        line += std::string(static_cast<std::size_t>(shift), 'x');
        for (int value = 0; value < 256; ++value) {
            line += static_cast<char>(value);
        }
    }
    return line;
}

TEST(ScrambleTest, DescrambleUndoesScrambleForEveryByteAndColumn) {
    const std::string line = AllBytesOverManyColumns();
    EXPECT_EQ(DescrambleLine(ScrambleLine(line)), line);
    EXPECT_EQ(ScrambleLine(DescrambleLine(line)), line);
}

// The offsets, read off by scrambling zero bytes: small, periodic with a short period, and not
// all zero (else .sv files would be plain text).
TEST(ScrambleTest, KeyIsAShortPeriodicTableOfSmallOffsets) {
    const std::string offsets = ScrambleLine(std::string(64, '\0'));
    std::size_t period = 1;
    while (period < offsets.size() && offsets.substr(period) != offsets.substr(0, 64 - period)) {
        ++period;
    }
    EXPECT_GE(period, 5u);
    EXPECT_LE(period, 8u);
    for (const char offset : offsets) {
        EXPECT_LE(static_cast<unsigned char>(offset), 15);
    }
    EXPECT_NE(offsets, std::string(64, '\0'));
}

TEST(ScrambleTest, AddsTheColumnOffsetModulo256) {
    const std::string line = AllBytesOverManyColumns();
    const std::string offsets = ScrambleLine(std::string(line.size(), '\0'));
    const std::string scrambled = ScrambleLine(line);
    ASSERT_EQ(scrambled.size(), line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto value = static_cast<unsigned char>(line[i]);
        const auto offset = static_cast<unsigned char>(offsets[i]);
        ASSERT_EQ(static_cast<unsigned char>(scrambled[i]), (value + offset) % 256) << "at " << i;
    }
}

// Lines of many lengths around the 16-byte steps in which lines are keyed, side by side in one
// store: every byte is keyed by its own column, and no line's keying reaches into its neighbours
// or the line breaks between them.
TEST(ScrambleTest, AnTextConvKeysLinesOfEveryLengthByColumn) {
    // The offsets of the first columns, from a line short enough to be keyed byte by byte.
    const std::string offsets = ScrambleLine(std::string(14, '\0'));
    ASSERT_EQ(offsets.substr(7), offsets.substr(0, 7)) << "the key repeats every 7 columns";

    std::vector<std::string> lines;
    std::string text;
    for (std::size_t length : {0,  1,  6,  7,  15,  16,  17,  23,  31,  32,  33,
                               44, 47, 48, 49, 111, 112, 113, 127, 128, 129, 1000}) {
        std::string line;
        for (std::size_t i = 0; i < length; ++i) {
            const auto byte = static_cast<char>((i * 31 + length * 7) % 256);
            line += byte == '\r' || byte == '\n' ? 'x' : byte;
        }
        lines.push_back(line);
        text += line + "\r\n";
    }
    LineStore store;
    store.Assign(text);

    AnTextConv(store);

    ASSERT_EQ(store.Count(), lines.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string expected = lines[n];
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = static_cast<char>(static_cast<unsigned char>(expected[i]) -
                                            static_cast<unsigned char>(offsets[i % 7]));
        }
        EXPECT_EQ(store.Line(n), expected) << "line of " << lines[n].size() << " bytes";
    }
}

// The key starts again at column 1 on every line, so equal scrambled lines descramble alike.
TEST(ScrambleTest, AnTextConvDescramblesEveryLineFromColumnOne) {
    const std::string plain = "S1130000AABBCCDDEEFF00112233445566778899";
    const std::string scrambled = ScrambleLine(plain);
    TempDir dir;
    LineStore store;
    store.LoadFromFile(dir.Write("image.sv", scrambled + "\r\n" + scrambled + "\r\n"));

    AnTextConv(store);

    EXPECT_EQ(LinesOf(store), (std::vector<std::string>{plain, plain}));
}

// sample.sv was made with the key once; a changed key would no longer read it.
TEST(ScrambleTest, ReadsTheSampleScrambledImage) {
    LineStore plain;
    plain.LoadFromFile(DataFile("sample.s"));
    LineStore scrambled;
    scrambled.LoadFromFile(DataFile("sample.sv"));
    ASSERT_NE(LinesOf(scrambled), LinesOf(plain));

    AnTextConv(scrambled);

    EXPECT_EQ(LinesOf(scrambled), LinesOf(plain));
}

} // namespace
} // namespace nr::firmware
