#pragma once

#include "firmware/line_store.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace nr::firmware {

// A firmware file that the store must refuse, made in a fresh folder.
struct UnreadableCase {
    std::string name;
    FileProblem::Kind kind;
    int error; // the errno of a kSystem problem
    std::filesystem::path (*make)(const testing::TempDir&);
};

inline void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases that only the system the build is for can make (posix_line_store_test.cpp,
// win32_line_store_test.cpp).
std::vector<UnreadableCase> SystemUnreadableCases();

} // namespace nr::firmware
