#include "update/version_rule.h"

#include <gtest/gtest.h>

namespace nr::update {
namespace {

TEST(RunsImageVersion, ComparesTheNumbersNotTheTextAroundThem) {
    struct Case {
        const char* device;
        const char* image;
        bool runs;
    };
    const Case cases[] = {
        {"Ver 1.02", "NR-6174 Ver  1.02", true}, // as each is shown
        {"Ver 1.00.03", "NR-6174 Ver  1.00.03", true},
        {"Ver 1.02", "NR-6174 Ver  1.03", false},
        {"Ver 1.02", "NR-6174 Ver  1.020", false}, // a prefix is another number
        {"Ver 1.0A", "NR-6174 Ver  1.0a", false},  // letters as they are
        {"Ver 2.10 >", "NR-6174 Ver  2.10", true}, // what follows the number is not part of it
        {"Ver", "NR-6174", false},                 // no number on either side is no version
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunsImageVersion(c.device, c.image), c.runs)
            << '"' << c.device << "\" / \"" << c.image << '"';
    }
}

} // namespace
} // namespace nr::update
