#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vocoder {

// Band-limited saws in tables, one for each third of an octave, read with
// linear interpolation through a 32-bit phase (a whole period is 2^32).
//
// Why tables: a saw summed from its harmonics has no alias at all, but costs
// one sine per harmonic and sample; a table costs two reads and a multiply
// whatever the note. Each table holds only the harmonics that stay below the
// band's top for the highest note it serves, so nothing folds over Nyquist;
// a third of an octave per table keeps the notes at the bottom of a band from
// losing more than a fifth of their top harmonics. Tables of 4096 points
// hold at most a third as many harmonics, so the images of linear
// interpolation stay some 80 dB under the fundamental. The square is the
// difference of two of these saws a pulse width apart (no DC: both saws have
// none), so it is band-limited by the same tables.
//
// The tables depend only on their harmonic count, not on the sample rate:
// they are made once for the program and shared.
class Wavetables {
public:
    static constexpr int kSizeBits = 12;
    static constexpr std::uint32_t kSize = 1u << kSizeBits;
    static constexpr int kBandsPerOctave = 3;
    static constexpr int kMaxHarmonics = int(kSize / 3);
    // Bands from one harmonic up to kMaxHarmonics.
    static constexpr int kTableCount = 33;

    // Made on first use; allocates then, so a Synth's constructor asks first.
    static const Wavetables& shared();

    // The saw of band `table` (0: a sine; higher: more harmonics), from -1 to
    // 1 apart from its ripple, at phase 0 at its mid-point and rising.
    const float* table(int table) const { return tables_[std::size_t(table)].data(); }
    static int harmonics(int table);

    // The table, linearly interpolated at `phase`.
    static float read(const float* table, std::uint32_t phase)
    {
        constexpr int kFractionBits = 32 - kSizeBits;
        constexpr float kFractionScale = 1.0f / float(1u << kFractionBits);
        const std::uint32_t index = phase >> kFractionBits;
        const float fraction = float(phase & ((1u << kFractionBits) - 1)) * kFractionScale;
        const float a = table[index];
        return a + fraction * (table[index + 1] - a);
    }

private:
    Wavetables();
    // Each with one point more, a copy of the first, so reads need no wrap.
    std::array<std::vector<float>, kTableCount> tables_;
};

} // namespace vocoder
