#pragma once

#include <bit>
#include <cstdint>

namespace vocoder {

// log2 of a positive normal float to about 3e-6, from its exponent and a
// polynomial in its mantissa; exact for powers of two, so gains of exactly one
// stay exactly one. Written out so that the loops over bands and bins become
// vector code.
inline float log2Approx(float x)
{
    const auto bits = std::bit_cast<std::int32_t>(x);
    const float exponent = float((bits >> 23) - 127);
    const float t = std::bit_cast<float>((bits & 0x007fffff) | 0x3f800000) - 1.0f;
    const float p = -0.025792329f;
    return exponent
        + t
        * (1.4425348f
            + t * (-0.71803358f + t * (0.45715809f + t * (-0.27734159f + t * (0.12147290f + t * p)))));
}

// 2^x to about 1e-7 relative; exactly 0 at and below -127 and exactly 1 at 0.
inline float exp2Approx(float x)
{
    // Written so that a NaN becomes -127, a gain of zero.
    x = x > -127.0f ? x : -127.0f;
    x = x < 127.0f ? x : 127.0f;
    // x + 128 is positive, so truncating it rounds down; where the sum rounds
    // up to the next whole number, t is a hair below 0, where the polynomial
    // is just as close.
    const std::int32_t biasedWhole = static_cast<std::int32_t>(x + 128.0f);
    const float t = x - float(biasedWhole - 128);
    const float fraction = 1.0f
        + t
            * (0.69315136f
                + t * (0.24016415f + t * (0.055800448f + t * (0.0090166870f + t * 0.0018671831f))));
    return std::bit_cast<float>((biasedWhole - 1) << 23) * fraction;
}

} // namespace vocoder
