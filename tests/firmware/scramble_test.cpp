#include "firmware/scramble.h"

#include <string>

#include <gtest/gtest.h>

#include "firmware/line_store.h"
#include "data_file.h"

namespace nr::firmware {
namespace {

using testing::DataFile;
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

// The key starts again at column 1 on every line, so equal scrambled lines descramble alike.
TEST(ScrambleTest, AnTextConvDescramblesEveryLineFromColumnOne) {
    const std::string plain = "S1130000AABBCCDDEEFF00112233445566778899";
    const std::string scrambled = ScrambleLine(plain);
    TempDir dir;
    LineStore store;
    store.LoadFromFile(dir.Write("image.sv", scrambled + "\r\n" + scrambled + "\r\n"));

    AnTextConv(store);

    EXPECT_EQ(store.Lines(), (std::vector<std::string>{plain, plain}));
}

// sample.sv was made with the key once; a changed key would no longer read it.
TEST(ScrambleTest, ReadsTheSampleScrambledImage) {
    LineStore plain;
    plain.LoadFromFile(DataFile("sample.s"));
    LineStore scrambled;
    scrambled.LoadFromFile(DataFile("sample.sv"));
    ASSERT_NE(scrambled.Lines(), plain.Lines());

    AnTextConv(scrambled);

    EXPECT_EQ(scrambled.Lines(), plain.Lines());
}

} // namespace
} // namespace nr::firmware
