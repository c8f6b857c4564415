#include "unreadable_cases.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace nr::firmware {

std::vector<UnreadableCase> SystemUnreadableCases() {
    using testing::TempDir;
    return {
        {"Device", FileProblem::Kind::kNotRegularFile, 0,
         [](const TempDir&) {
             return std::filesystem::path("NUL");
         }},
        // A pipe with a server waiting opens at once; a read would wait for the server to write.
        // The server's end stays open to the end of the test program.
        {"NamedPipe", FileProblem::Kind::kNotRegularFile, 0,
         [](const TempDir&) {
             const std::filesystem::path pipe = L"\\\\.\\pipe\\nrfw-line-store-test";
             const HANDLE server = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND,
                                                      PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
             EXPECT_NE(server, INVALID_HANDLE_VALUE);
             return pipe;
         }},
    };
}

} // namespace nr::firmware
