#pragma once

// Tables of cases for GoogleTest: each row of a table is a test of its own,
// named after the row, and shown by its name when it fails. A test file
// brings the printer into the namespace of its rows with
// `using testsupport::PrintTo;` and names its instances with byRowName.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <iomanip>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace testsupport {

template <typename Row>
concept NamedRow = requires(const Row& row)
{
    {
        row.name
        } -> std::convertible_to<std::string_view>;
};

template <NamedRow Row> void PrintTo(const Row& row, std::ostream* out)
{
    *out << std::string_view(row.name);
}

inline constexpr auto byRowName = [](const auto& info) { return std::string(info.param.name); };

// Text turned into a test's name: letters and digits kept, every other run
// of characters one underscore.
inline std::string asTestName(std::string_view text)
{
    std::string name;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

// Equal to rounding: within one part in 10^5 (10^12 for double) of the
// smaller of the two, and a value within 10^-5 (10^-12) of zero taken for
// zero.
template <typename T> testing::AssertionResult nearlyEqual(T actual, T expected)
{
    static_assert(std::is_floating_point_v<T>);
    const T scale = std::is_same_v<T, float> ? T(1e5) : T(1e12);
    const bool equal = std::abs(expected) * scale <= T(1)
        ? std::abs(actual) * scale <= T(1)
        : std::abs(actual - expected) * scale <= std::min(std::abs(actual), std::abs(expected));
    if (equal)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << std::setprecision(std::numeric_limits<T>::max_digits10) << actual
                                       << " where " << expected << " was due";
}

} // namespace testsupport
