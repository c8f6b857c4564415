#pragma once

namespace nr::base {

// Lambdas overloaded into one visitor, one for each alternative of a std::variant.
template <typename... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };

} // namespace nr::base
