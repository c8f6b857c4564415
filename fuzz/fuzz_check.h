#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nr::fuzz {

// Stops the fuzzer on a broken property, so that libFuzzer saves the input that broke it. Each
// property is worded once, so its text tells where it is checked.
inline void Require(bool holds, std::string_view property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
                     property.data());
        std::abort();
    }
}

} // namespace nr::fuzz
