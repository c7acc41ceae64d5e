/*
 * Checks toWholeNumber against a table of texts, each row giving the error it must report and,
 * when that error is None, the value it must yield. The rows pin down the rules: spaces around the
 * number and a tab before it are allowed, a sign may lead, a fraction rounds half to even, and the
 * rounded result must lie in -32768..32767. Anything else is a type mismatch, from an empty text
 * to an exponent, a thousands separator or a space inside the number. Each row runs as one case of
 * a parameterized suite.
 */
#include "common/wholenumber.h"
#include "tests/support/tablerows.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::byRowName;
using testsupport::PrintTo;

// One table row. value is compared only when error is None, so every failing row carries 0.
struct Conversion {
    std::string name;
    std::string text;
    WholeNumberError error;
    int value;
};

std::vector<Conversion> conversions()
{
    const auto ok = WholeNumberError::None;
    const auto mismatch = WholeNumberError::TypeMismatch;
    const auto overflow = WholeNumberError::Overflow;

    return {
        { "plain", "512", ok, 512 },
        { "spaces_around", "  64 ", ok, 64 },
        { "tab_before", "\t8", ok, 8 },
        { "plus_sign", "+16", ok, 16 },
        { "minus_sign", "-4", ok, -4 },
        { "fraction_rounds_up", "15.6", ok, 16 },
        { "fraction_rounds_down", "15.4", ok, 15 },
        { "half_to_even_down", "2.5", ok, 2 },
        { "half_to_even_up", "3.5", ok, 4 },
        { "just_over_a_half", "2.5000000000001", ok, 3 },
        { "negative_half_to_even", "-2.5", ok, -2 },
        { "minus_a_half_is_zero", "-0.5", ok, 0 },
        { "leading_dot", ".6", ok, 1 },
        { "trailing_dot", "7.", ok, 7 },
        { "many_leading_zeros", "000000000000000000000032", ok, 32 },
        { "largest", "32767", ok, 32767 },
        { "smallest", "-32768", ok, -32768 },
        { "smallest_half_rounds_to_even", "-32768.5", ok, -32768 },
        { "one_past_largest", "32768", overflow, 0 },
        { "largest_half_rounds_up", "32767.5", overflow, 0 },
        { "one_past_smallest", "-32769", overflow, 0 },
        { "huge", "99999999999999999999999999", overflow, 0 },
        { "empty", "", mismatch, 0 },
        { "only_spaces", "   ", mismatch, 0 },
        { "word", "abc", mismatch, 0 },
        { "sign_alone", "-", mismatch, 0 },
        { "dot_alone", ".", mismatch, 0 },
        { "space_inside", "1 2", mismatch, 0 },
        { "space_after_sign", "- 2", mismatch, 0 },
        { "two_dots", "1.2.3", mismatch, 0 },
        { "exponent", "1e3", mismatch, 0 },
        { "trailing_letter", "64k", mismatch, 0 },
        { "thousands_separator", "1,024", mismatch, 0 },
    };
}

class ToWholeNumber : public ::testing::TestWithParam<Conversion> { };

TEST_P(ToWholeNumber, converts)
{
    const Conversion& row = GetParam();

    const WholeNumber result = toWholeNumber(row.text);
    // The error must match in every row, and a failing row stops here.
    ASSERT_EQ(result.error, row.error);
    if (row.error == WholeNumberError::None) {
        // The value is converted to int so that it compares with the row's int, and it is checked
        // only on success.
        ASSERT_EQ(int(result.value), row.value);
    }
}

// byRowName is the name generator, so each case is named after its row. gtest accepts only
// letters, digits and underscores in these names, which is why the row names use underscores.
INSTANTIATE_TEST_SUITE_P(, ToWholeNumber, ::testing::ValuesIn(conversions()), byRowName);

} // namespace
