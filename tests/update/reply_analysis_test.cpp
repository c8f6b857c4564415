/*
 * Checks how the text received so far is judged: as a version reply that is incomplete, refused or
 * accepted with the version cut out of it, or as holding the loader or program word. The functions
 * take the whole buffer, not the newest chunk, so two tests join their pieces with AppendReceived
 * first, as a word may arrive split.
 */
#include "update/reply_analysis.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "update/reply_buffer.h"

namespace nr::update {

// The PrintTo overloads stand outside the unnamed namespace because GoogleTest finds them by
// argument-dependent lookup in the namespace of the printed type.
void PrintTo(const Wait&, std::ostream* os) {
    *os << "Wait";
}
void PrintTo(const Refused&, std::ostream* os) {
    *os << "Refused";
}
void PrintTo(const Accepted& a, std::ostream* os) {
    *os << "Accepted{\"" << a.deviceVersion << "\"}";
}

namespace {

struct ReplyCase {
    const char* name;
    std::string buffer;
    VersionReply expected;
};

TEST(AnalyseVersionReply, DecidesAndExtractsTheDeviceVersion) {
    // "Ver" counts once 7 characters follow it: " 2.10\r>" is 7 and is accepted, " 2.1x>" is 6 and
    // waits. The text starts after the nearest ':' before "Ver" and stops at a CR. With no ':' in
    // reach it starts 12 characters before "Ver", or at the buffer's start, and takes up to 25
    // characters. The prompt may stand anywhere, even before "Ver", and an "Err" anywhere
    // outweighs a complete reply.
    const ReplyCase cases[] = {
        {"example reply", "ABC:Ver 2.10\r\n>", Accepted{"Ver 2.10"}},
        {"device reply", "\r\nNR-6174:Ver 1.00.03\r\n>", Accepted{"Ver 1.00.03"}},
        {"':' at position 1", ":Ver 2.10\r\n>", Accepted{"Ver 2.10"}},
        {"nearest ':' counts", "NR:6174:Ver 2.10\r\n>", Accepted{"Ver 2.10"}},
        {"first Ver counts", "A:Ver 1.00.03\r\nB:Ver 9.99.99\r\n>", Accepted{"Ver 1.00.03"}},
        {"prompt before Ver", ">A:Ver 2.10.1", Accepted{"Ver 2.10.1"}},
        {"buffer ends inside the version", "A:Ver 2.10.1>", Accepted{"Ver 2.10.1>"}},
        // The text runs up to 12 characters past the start of "Ver".
        {"':' ends the text at Ver + 12", "ABC:Ver 1.00.03-abcdefghijk\r\n>",
         Accepted{"Ver 1.00.03-a"}},
        {"':' 12 before Ver", "x:0123456789AVer 1.00.03-abcdef\r\n>",
         Accepted{"0123456789AVer 1.00.03-a"}},
        {"':' 14 before Ver is not looked at", "x:0123456789ABCVer 1.00.03-abcdef\r\n>",
         Accepted{"123456789ABCVer 1.00.03-a"}},
        {"no ':' near the start takes 25", "ABCDVer 1.00.03-abcdefghijk\r\n>",
         Accepted{"ABCDVer 1.00.03-abcdefghi"}},
        {"starts with Ver, no ':'", "Ver 1.00.03 build 2024-01-15\r\n>",
         Accepted{"Ver 1.00.03 build 2024-01"}},
        {"CR between ':' and Ver", "NR-6174:\r\nVer 2.10\r\n>", Accepted{""}},
        {"exactly 7 after Ver", "ABC:Ver 2.10\r>", Accepted{"Ver 2.10"}},
        // Not complete yet.
        {"empty", "", Wait{}},
        {"only 6 after Ver", "ABC:Ver 2.1x>", Wait{}},
        {"no prompt", "ABC:Ver 2.10\r\n", Wait{}},
        {"prompt only", "\r\n>", Wait{}},
        {"case matters", "ABC:VER 2.10\r\n>ver", Wait{}},
        // Refusals.
        {"Err alone", "Err\r\n", Refused{}},
        {"Err before a complete reply", "Err\r\nABC:Ver 2.10\r\n>", Refused{}},
        {"Err after a complete reply", "ABC:Ver 2.10\r\n>Err", Refused{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnalyseVersionReply(c.buffer), c.expected) << c.name;
    }
}

TEST(AnalyseVersionReply, ReplySplitOverTwoChunksIsAcceptedOnceJoined) {
    std::string buffer = AppendReceived("", "\r\nNR-6174:Ve");
    // The first chunk ends in "Ve", so neither chunk holds "Ver" by itself; only the joined buffer
    // does.
    EXPECT_EQ(AnalyseVersionReply(buffer), VersionReply{Wait{}});
    buffer = AppendReceived(std::move(buffer), "r 1.00.03\r\n>");
    EXPECT_EQ(AnalyseVersionReply(buffer), VersionReply{Accepted{"Ver 1.00.03"}});
}

TEST(LoaderAndProgram, AreFoundAnywhereOnceTheirPiecesAreJoined) {
    const std::string partial = AppendReceived("", "\r\nLOA");
    EXPECT_FALSE(ContainsLoader(partial));
    EXPECT_TRUE(ContainsLoader(AppendReceived(partial, "DER\r\n")));
    EXPECT_FALSE(ContainsLoader("loader"));
    EXPECT_FALSE(ContainsLoader("PROGRAM"));

    EXPECT_TRUE(ContainsProgram("\r\nPROGRAM\r\n"));
    EXPECT_FALSE(ContainsProgram("PROGRA"));
    EXPECT_FALSE(ContainsProgram("LOADER"));
}

} // namespace
} // namespace nr::update
