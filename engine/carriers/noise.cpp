#include "engine/carriers/noise.h"

namespace vocoder::carriers {

Noise::Noise(std::uint32_t sequence)
    : state_(0x9e3779b97f4a7c15ull ^ sequence)
{ }

void Noise::render(float* output, std::size_t frames)
{
    // xorshift64*: fast, and white well past what a carrier needs.
    constexpr float kScale = 0.55f / float(1u << 31); // uniform in +-0.55: -10 dB RMS
    for (std::size_t i = 0; i < frames; ++i) {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const auto word = std::uint32_t((state_ * 0x2545f4914f6cdd1dull) >> 32);
        output[i] = float(std::int32_t(word)) * kScale;
    }
}

} // namespace vocoder::carriers
