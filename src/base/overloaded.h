#pragma once

namespace nr::base {

// Lambdas overloaded into one visitor, one for each alternative of a std::variant.
template <typename... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };
// Clang before 17 deduces no aggregate's template arguments without a guide.
template <typename... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

} // namespace nr::base
