#pragma once

#include <cstdint>
#include <string_view>

// Turns a typed number into a 16-bit signed whole number, the way every number
// field of Tessaphon and every number argument of vocoder is read.
//
// Accepted: optional spaces, an optional sign, decimal digits with an optional
// fraction ("15.6", ".5", "7."), optional spaces. A fraction rounds to the
// nearest whole number, a half to the even neighbour ("2.5" -> 2, "3.5" -> 4).
// The rounding is done on the decimal digits, so it is exact for any length.
// No exponents, no thousands separators, no locale-dependent decimal comma.
enum class WholeNumberError { None, TypeMismatch, Overflow };

struct WholeNumber {
    WholeNumberError error = WholeNumberError::TypeMismatch;
    std::int16_t value = 0;

    bool ok() const { return error == WholeNumberError::None; }
};

WholeNumber toWholeNumber(std::string_view text);

// A short English phrase for a failure ("not a number", "outside -32768..32767").
const char* describe(WholeNumberError error);
