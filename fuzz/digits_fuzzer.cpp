// The input is the text of the port or speed box, with the fallback of the integer reading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "update/digits.h"

namespace nr::fuzz {
namespace {

// True for empty text as well, so callers that need at least one character test for that
// themselves.
bool AllOf(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

// Looks at no more than the first 255 characters, skipped ones included, and ends at a zero byte
// or CR: "COM12\r7" gives "12".
std::string ReferenceDigits(std::string_view text) {
    std::string digits;
    for (std::size_t k = 0; k < text.size() && k < 255; ++k) {
        if (text[k] == '\0' || text[k] == '\r') {
            break;
        }
        if (AllOf(text.substr(k, 1), "0123456789")) {
            digits += text[k];
        }
    }
    return digits;
}

// Never returns empty text: "000" and "" both give "0". Without the zeros, a longer string is a
// larger number, which the size checks of the integer reading rely on.
std::string_view WithoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : digits.substr(first);
}

// The integer reading by its rules, comparing digit strings instead of watching for overflow:
// leading spaces, then "$" and hexadecimal digits that fit in 32 bits, or an optional sign and
// decimal digits up to 2147483647, and nothing else.
std::int32_t ReferenceReadInteger(std::string_view text, std::int32_t fallback) {
    const std::size_t start = text.find_first_not_of(' ');
    const std::string_view body = start == std::string_view::npos ? "" : text.substr(start);
    if (body.starts_with('$')) {
        const std::string_view hex = body.substr(1);
        if (hex.empty() || !AllOf(hex, "0123456789abcdefABCDEF")) {
            return fallback;
        }
        // Eight significant digits fill 32 bits, so "$0000000001" still reads as 1, while
        // "$FFFFFFFF" passes and the cast turns it into -1.
        const std::string_view significant = WithoutLeadingZeros(hex);
        if (significant.size() > 8) {
            return fallback;
        }
        return static_cast<std::int32_t>(std::stoul(std::string(significant), nullptr, 16));
    }
    const bool negative = body.starts_with('-');
    const std::string_view digits = (negative || body.starts_with('+')) ? body.substr(1) : body;
    if (digits.empty() || !AllOf(digits, "0123456789")) {
        return fallback;
    }
    // Strings of equal length compare as numbers do, so 2147483648 is refused at ten digits. The
    // sign is already off, so "-2147483648" gives the fallback too and the lowest decimal value is
    // -2147483647.
    const std::string_view significant = WithoutLeadingZeros(digits);
    if (significant.size() > 10 || (significant.size() == 10 && significant > "2147483647")) {
        return fallback;
    }
    const long long value = std::stoll(std::string(significant));
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace
} // namespace nr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nr::fuzz;
    using namespace nr::update;
    FuzzedDataProvider input(data, size);
    const auto fallback = input.ConsumeIntegral<std::int32_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string digits = DigitsOf(text);
    Require(digits == ReferenceDigits(text), "DigitsOf keeps the digits by its rules");
    Require(ReadInteger(text, fallback) == ReferenceReadInteger(text, fallback),
            "ReadInteger reads by its rules");

    // The digits hold no sign or "$", so only an empty or too large number gives the 1. "COM257"
    // gives 257, whose low 8 bits are port 1.
    const std::int32_t portValue = ReferenceReadInteger(digits, 1);
    Require(PortNumberOf(text) == static_cast<std::uint8_t>(portValue & 0xFF),
            "the port is the low 8 bits of the digits' value, 1 when they do not convert");

    const std::optional<std::int32_t> speed = FixedSpeedOf(text);
    // With 0 as the fallback, text that does not read as an integer searches just as "0" does.
    // This reads the whole text, but the fixed speed comes from its digits alone: "-9600" is not
    // 0, so the speed is 9600, and "$10" gives 10, not 16.
    const bool searches = ReferenceReadInteger(text, 0) == 0;
    Require(speed.has_value() != searches, "the search runs when the text reads as 0 or not");
    Require(!speed || *speed == ReferenceReadInteger(digits, 1),
            "a fixed speed is the value of the text's digits, 1 when they do not convert");
    Require(!speed || *speed >= 0, "a fixed speed is never negative");
    return 0;
}
