/*
 * Supplies the POSIX causes for UnreadableFileTest, each pairing a function that builds the file
 * with the problem kind and errno its load must raise.
 */
#include "unreadable_cases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

namespace nr::firmware {

std::vector<UnreadableCase> SystemUnreadableCases() {
    using testing::TempDir;
    return {
        {"SymlinkLoop", FileProblem::Kind::kSystem, ELOOP,
         [](const TempDir& dir) {
             // Each link points at the other, so resolving either one ends in ELOOP.
             std::filesystem::create_symlink(dir / "b.s", dir / "a.s");
             std::filesystem::create_symlink(dir / "a.s", dir / "b.s");
             return dir / "a.s";
         }},
        // Opening a FIFO for reading would wait for a writer.
        {"Fifo", FileProblem::Kind::kNotRegularFile, 0,
         [](const TempDir& dir) {
             const auto fifo = dir / "fifo.s";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         }},
    };
}

} // namespace nr::firmware
