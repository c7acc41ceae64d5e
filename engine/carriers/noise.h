#pragma once

#include <cstddef>
#include <cstdint>

namespace vocoder::carriers {

// White noise, for a whispered carrier: uniform samples at about -10 dB RMS,
// the same sequence for the same seed. Real-time safe.
class Noise {
public:
    explicit Noise(std::uint32_t seed = 0x5eed);

    void render(float* output, std::size_t frames);

private:
    std::uint64_t state_;
};

} // namespace vocoder::carriers
