#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/line_store.h"
#include "firmware/version.h"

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

// The line of an image that carries its version stamp: an S3 record whose data hold the version
// marker and then the stamp's six two-digit fields, e.g. "003130322020" for 1.02 or
// "003230313041" for 2.01.0A (the hex codes of the version's characters). bench/suite.py builds
// its images' stamp line the same way.
inline std::string StampLine(std::string_view fields) {
    return "S3150001" + std::string(firmware::kVersionMarker) + std::string(fields) + "FFFFAB";
}

} // namespace nr::testing
