#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vocoder {

// Band-limited saws in tables, one for each third of an octave, read with
// linear interpolation through a 32-bit phase (a whole period is 2^32).
//
// Why tables: a saw summed from its harmonics has no alias at all, but costs
// one sine per harmonic and sample; a table costs a few reads and multiplies
// whatever the note. Each table holds only the harmonics that stay below the
// band's top for the highest note it serves, so nothing folds over Nyquist;
// a third of an octave per table keeps the notes at the bottom of a band from
// losing more than a fifth of their top harmonics. Tables of 4096 points
// hold at most a third as many harmonics, so the images of linear
// interpolation stay some 80 dB under the fundamental. The square is the
// difference of two of these saws a pulse width apart (no DC: both saws have
// none), so it is band-limited by the same tables.
//
// A note is read from its band's table blended with the band above's (fewer
// harmonics, so just as free of alias) by how near it is to that band: a
// note gliding from band to band then loses its top harmonics smoothly, not
// in a step. So each band is kept as pairs, the band above's value and the
// difference to this band's, point by point: one read of four neighbouring
// values gives both tables at a point and the next.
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
    static constexpr int kBandCount = 33;

    // Made on first use; allocates then, so a Synth's constructor asks first.
    static const Wavetables& shared();

    // The harmonics in band `band`'s table (0: a sine).
    static int harmonics(int band);

    // Adds `gain` times the saw at phases start, start + increment, ... to
    // `frames` values: of band `band`, and `brighterShare` (0 to 1) of the
    // way from the band above's (for band 0, silence) to its own. The saw
    // goes from -1 to 1 (apart from its ripple), crossing zero rising at
    // phase 0.
    void add(int band, float brighterShare, std::uint32_t start, std::uint32_t increment, float gain,
        float* values, int frames) const;

private:
    Wavetables();
    // Per band, kSize + 1 pairs (the last a copy of the first, so that reads
    // need no wrap): the band above's value, then this band's less it.
    std::array<std::vector<float>, kBandCount> pairs_;
};

} // namespace vocoder
