#pragma once

#include <cstddef>
#include <cstdint>

namespace vocoder::carriers {

// White noise, for a whispered carrier: uniform samples at about -10 dB RMS,
// the same samples for the same sequence number. Real-time safe.
class Noise {
public:
    explicit Noise(std::uint32_t sequence = 24301);

    void render(float* output, std::size_t frames);

private:
    std::uint64_t state_;
};

} // namespace vocoder::carriers
