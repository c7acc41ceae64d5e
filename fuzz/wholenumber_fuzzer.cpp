// Any text through toWholeNumber: it must never crash, and its answer must
// agree with a slow reference written here independently of it: the accepted
// forms are found by splitting the text rather than scanning it, and a
// fraction is rounded by doubling it exactly, digit by digit, instead of
// looking at its first digit.
#include "common/wholenumber.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Expected {
    WholeNumberError error;
    int value;
};

bool allDigits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Form {
    bool negative = false;
    std::string_view integer;
    std::string_view fraction;
};

std::optional<Form> acceptedForm(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t last = text.find_last_not_of(" \t");
    std::string_view body = text.substr(first, last - first + 1);

    Form form;
    if (body.front() == '-' || body.front() == '+') {
        form.negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (std::count(body.begin(), body.end(), '.') > 1)
        return std::nullopt;
    const std::size_t dot = body.find('.');
    form.integer = body.substr(0, dot);
    form.fraction = dot == std::string_view::npos ? std::string_view() : body.substr(dot + 1);
    if (!allDigits(form.integer) || !allDigits(form.fraction)
        || form.integer.size() + form.fraction.size() == 0)
        return std::nullopt;
    return form;
}

Expected reference(std::string_view text)
{
    const std::optional<Form> form = acceptedForm(text);
    if (!form)
        return { WholeNumberError::TypeMismatch, 0 };

    std::string_view integer = form->integer;
    while (!integer.empty() && integer.front() == '0')
        integer.remove_prefix(1);
    // Six significant digits are at least 100000 before any rounding up.
    if (integer.size() > 5)
        return { WholeNumberError::Overflow, 0 };
    long magnitude = integer.empty() ? 0 : std::stol(std::string(integer));

    // Twice the fraction: a carry into the units (the fraction is a half or
    // more) and the digits that remain (zero only for exactly a half).
    std::string doubled(form->fraction);
    int carry = 0;
    for (std::size_t i = doubled.size(); i-- > 0;) {
        const int d = 2 * (doubled[i] - '0') + carry;
        doubled[i] = char('0' + d % 10);
        carry = d / 10;
    }
    const bool remainder = doubled.find_first_not_of('0') != std::string::npos;
    if (carry == 1 && (remainder || magnitude % 2 == 1))
        ++magnitude;

    const long value = form->negative ? -magnitude : magnitude;
    if (value < -32768 || value > 32767)
        return { WholeNumberError::Overflow, 0 };
    return { WholeNumberError::None, int(value) };
}

[[noreturn]] void disagree(std::string_view text, const WholeNumber& got, const Expected& want)
{
    std::fprintf(stderr,
        "toWholeNumber(\"%.*s\") gave error %d value %d; the reference says error %d value %d\n",
        int(text.size()), text.data(), int(got.error), int(got.value), int(want.error), want.value);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const WholeNumber got = toWholeNumber(text);
    const Expected want = reference(text);
    if (got.error != want.error || (want.error == WholeNumberError::None && got.value != want.value))
        disagree(text, got, want);
    return 0;
}
