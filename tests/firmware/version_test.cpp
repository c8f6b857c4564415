/*
 * Checks the reading of a firmware version in three parts: hex digits to a number, a marker in
 * stored lines to a dotted version, and a shown text to its bare number. The first two run from
 * tables whose rows each become a test; the last loops over its pairs inside one test. Stamps
 * reach the search through a LineStore, filled from joined lines or from the sample image.
 * Expected texts with NUL characters are s literals, since a plain literal would end at the first
 * NUL.
 */
#include "firmware/version.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "firmware/line_store.h"

namespace nr::firmware {
namespace {

using namespace std::string_literals;

struct HexCase {
    std::string text;
    std::int32_t value;
};

// Names the case by its value in test listings instead of dumping its bytes.
void PrintTo(const HexCase& c, std::ostream* os) {
    *os << std::hex << c.value;
}

class HexToIntTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToIntTest, ReadsTheHexDigitsFromTheLast) {
    EXPECT_EQ(HexToInt(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Places count from the right, and a character that is no digit takes no place: in "1G2" the 2 is
// worth 2 and the 1 is worth 16, which gives 0x12. The result keeps 32 bits, so the leading 1 of
// "123456789", worth 16^8, drops out.
INSTANTIATE_TEST_SUITE_P(Digits, HexToIntTest,
                         ::testing::Values(HexCase{"", 0}, HexCase{"0", 0}, HexCase{"7F", 0x7F},
                                           HexCase{"6a", 0x6A}, HexCase{"6A", 0x6A},
                                           HexCase{"abcdef", 0xABCDEF},
                                           HexCase{"1G2", 0x12},    // G skipped, weight kept
                                           HexCase{" 2 0 ", 0x20},  // spaces skipped
                                           HexCase{"$-1", 1},       // no sign, no prefix
                                           HexCase{"GZ", 0},        // nothing but non-digits
                                           HexCase{"FFFFFFFF", -1}, // 32 bits, signed
                                           HexCase{"123456789", 0x23456789}, // wraps
                                           HexCase{"100000000", 0}));

struct StampCase {
    std::string name;
    std::vector<std::string> lines;
    // No value means that no stamp was found, which differs from a stamp whose characters read as
    // NUL.
    std::optional<std::string> version;
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class FindStampedVersionTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(FindStampedVersionTest, ReadsTheStampAfterTheFirstMarker) {
    std::string text;
    for (const std::string& line : GetParam().lines) {
        text += line + "\n";
    }
    LineStore store;
    store.Assign(text);
    // The newline after the last line must not count as one more line: the search passes over the
    // last line, so an extra one would turn OnLastLine into a stamp that is found.
    ASSERT_EQ(store.Count(), GetParam().lines.size());

    EXPECT_EQ(FindStampedVersion(store), GetParam().version);
}

const std::string kMarker(kVersionMarker);

// After the marker come two digits that are passed over, then five characters of two hex digits
// each, shown as d.dd.dd. So 00 32 30 31 30 41 gives "2.01.0A", and 00 31 30 32 20 20 gives
// "1.02", as a revision of two spaces is left out with its dot. Fields missing at the line's end
// read as code 0, and a lone digit 3 as code 3.
INSTANTIATE_TEST_SUITE_P(
    Stamps, FindStampedVersionTest,
    ::testing::Values(
        StampCase{"EmptyStore", {}, std::nullopt},
        StampCase{"NoMarker", {"S0030000FC", "S1130000003130322020", "S9030000FC"}, std::nullopt},
        StampCase{"OnLastLine", {"S0030000FC", "S315" + kMarker + "003130322020"}, std::nullopt},
        StampCase{"OnSecondToLastLine", {"S315" + kMarker + "003130322020", "S9030000FC"}, "1.02"},
        StampCase{
            "FirstOfTwoLines", {kMarker + "003130322020", kMarker + "003230313041", "end"}, "1.02"},
        StampCase{
            "FirstInTheLine", {kMarker + "003130322020" + kMarker + "003230313041", "end"}, "1.02"},
        StampCase{"Revision", {"S3" + kMarker + "003230313041FFFF", "end"}, "2.01.0A"},
        StampCase{"RevisionStartingWithA", {kMarker + "003130324142", "end"}, "1.02.AB"},
        StampCase{"LowercaseDigits", {kMarker + "0031303a6a6b", "end"}, "1.0:.jk"},
        StampCase{"NonHexFieldReadsZero", {kMarker + "00313032G020", "end"}, "1.02.\0 "s},
        StampCase{"ShortFieldsReadZero", {kMarker + "003130", "end"}, "1.0\0.\0\0"s},
        StampCase{"HalfField", {kMarker + "0031303", "end"}, "1.0\3.\0\0"s},
        StampCase{"MarkerEndsTheLine", {"S3" + kMarker, "end"}, "\0.\0\0.\0\0"s}),
    [](const auto& info) { return info.param.name; });

TEST(FindStampedVersionTest, SampleImageIsVersion102) {
    LineStore store;
    store.LoadFromFile(testing::DataFile("sample.s"));
    EXPECT_EQ(FindStampedVersion(store), "1.02");
}

TEST(PlainVersionTest, IsTheNumberAfterTheLastVer) {
    // The search takes the last "Ver", skips the spaces after it and stops at a space, a carriage
    // return or a NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"NR-6174 Ver  1.02", "1.02"}, // the image's, as the window shows it
        {"Ver 1.02", "1.02"},          // the device's
        {"Ver 1.00.03\r", "1.00.03"},  // what follows the number is not part of it
        {"Ver 2.01.0A >", "2.01.0A"},
        {"1.02", "1.02"},       // no "Ver": the whole text
        {"Ver Ver 3.1", "3.1"}, // the last "Ver"
        {"1.0\0"s, "1.0"},      // a stamp character of code 0 ends it
        {"Ver", ""},
        {"", ""},
    };
    for (const auto& [shown, plain] : cases) {
        EXPECT_EQ(PlainVersion(shown), plain) << '"' << shown << '"';
    }
}

} // namespace
} // namespace nr::firmware
