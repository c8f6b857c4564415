#include "firmware/startup_image.h"

#include <gtest/gtest.h>

namespace nr::firmware {
namespace {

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

} // namespace
} // namespace nr::firmware
