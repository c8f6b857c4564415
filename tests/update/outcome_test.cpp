/*
 * Compares the word OutcomeWord gives for the listed outcomes with the literal text expected, so
 * rewording one of them fails here. The table is written by hand: an outcome added to the enum
 * goes unchecked until it gets a row of its own.
 */
#include "update/outcome.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace nr::update {
namespace {

// The words are the stored records' format: each outcome keeps its own.
TEST(OutcomeWord, EachOutcomeHasTheWordTheRecordsStore) {
    const std::pair<Outcome, std::string_view> cases[] = {
        {Outcome::kConnected, "connected"},
        {Outcome::kProgrammed, "programmed"},
        {Outcome::kWrongPassword, "wrong-password"},
        {Outcome::kNoAnswer, "no-answer"},
        {Outcome::kOpenFailed, "open-failed"},
        {Outcome::kLineFailed, "line-failed"},
        {Outcome::kTimeout, "timeout"},
        {Outcome::kInterrupted, "interrupted"},
        {Outcome::kClosed, "closed"},
        {Outcome::kSkipped, "skipped"},
        {Outcome::kVerifyFailed, "verify-failed"},
    };
    for (const auto& [outcome, word] : cases) {
        EXPECT_EQ(OutcomeWord(outcome), word);
    }
}

} // namespace
} // namespace nr::update
