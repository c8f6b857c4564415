#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "firmware/line_store.h"

namespace nr::testing {

// The lines of a store as strings, to compare with the lines a test expects.
inline std::vector<std::string> LinesOf(const firmware::LineStore& store) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < store.Count(); ++i) {
        lines.emplace_back(store.Line(i));
    }
    return lines;
}

// The lines of a text, split as a loaded file is.
inline std::vector<std::string> LinesOf(std::string text) {
    firmware::LineStore store;
    store.Assign(std::move(text));
    return LinesOf(store);
}

} // namespace nr::testing
