/*
 * Parses typed text into a 16-bit signed whole number. It trims spaces and tabs, reads a sign,
 * integer digits and an optional fraction, and rounds half to even using only the fraction's first
 * digit and whether any non-zero digit follows. It then checks the result against the int16 range,
 * and describe turns each error into a short phrase.
 */
#include "common/wholenumber.h"

#include <cstdint>

namespace {

// Only space and tab are trimmed; any other character left at either end makes the text a
// mismatch.
bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Magnitudes above this are an overflow whatever the sign; keeping the
// accumulator bounded means any number of digits is safe.
constexpr std::int64_t kMagnitudeCeiling = 32769;

} // namespace

WholeNumber toWholeNumber(std::string_view text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    std::size_t pos = 0;
    std::int64_t magnitude = 0;
    std::size_t integerDigits = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos, ++integerDigits) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        // With this clamp the accumulator never exceeds 327699, however many digits follow. A
        // clamped value still fails the range check, even after rounding up.
        if (magnitude > kMagnitudeCeiling)
            magnitude = kMagnitudeCeiling;
    }

    // The fraction only matters through its first digit and whether anything
    // non-zero follows it: that is all half-to-even rounding needs.
    int firstFractionDigit = 0;
    bool restNonZero = false;
    std::size_t fractionDigits = 0;
    if (pos < text.size() && text[pos] == '.') {
        for (++pos; pos < text.size() && isDigit(text[pos]); ++pos, ++fractionDigits) {
            const int digit = text[pos] - '0';
            if (fractionDigits == 0)
                firstFractionDigit = digit;
            else if (digit != 0)
                restNonZero = true;
        }
    }

    // Digits must run to the end, and at least one digit is needed on either side of the point:
    // "." and "-" give TypeMismatch, while ".5" and "7." pass.
    if (pos != text.size() || integerDigits + fractionDigits == 0)
        return { WholeNumberError::TypeMismatch, 0 };

    // Examples: "2.5" keeps the even 2, "3.5" becomes 4, "-0.5" gives 0, and "-32768.5" keeps the
    // even magnitude 32768, so it fits.
    const bool exactHalf = firstFractionDigit == 5 && !restNonZero;
    const bool roundsUp = firstFractionDigit > 5 || (firstFractionDigit == 5 && restNonZero)
        || (exactHalf && magnitude % 2 == 1);
    if (roundsUp)
        ++magnitude;

    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT16_MIN || value > INT16_MAX)
        return { WholeNumberError::Overflow, 0 };
    return { WholeNumberError::None, static_cast<std::int16_t>(value) };
}

const char* describe(WholeNumberError error)
{
    switch (error) {
    case WholeNumberError::None:
        return "a whole number";
    case WholeNumberError::TypeMismatch:
        return "not a number";
    case WholeNumberError::Overflow:
        return "outside -32768..32767";
    }
    // Reached only for a value outside the three enumerators.
    return "not a number";
}
