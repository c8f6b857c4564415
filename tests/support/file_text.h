#pragma once

#include <cstdio>
#include <string>

namespace nr::testing {

// Everything written to a file so far (a std::tmpfile that the code under test writes to), read
// from its start; the file stays open for more.
inline std::string FileText(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    return text;
}

} // namespace nr::testing
