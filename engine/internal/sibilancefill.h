#pragma once

#include "engine/internal/bandlayout.h"
#include "engine/internal/framewindows.h"
#include "engine/vocoderengine.h"

#include <complex>
#include <vector>

namespace vocoder {

// The voice's hissing sounds (s, sh, f, t) filled in where the carrier lacks
// the energy to make them (Shaping::sibilance), as loud against the vowels as
// in the voice. Frame by frame, in this order: keepVoice(), judge(), plan(),
// then addTo() each carrier channel's spectrum while filling(), and
// noteWhatIsCarried() while judging().
class SibilanceFill {
public:
    // For the settings' bands, frames under these windows whose output is
    // their last `span` samples, frameSeconds apart.
    SibilanceFill(const Settings& settings, const FrameWindows& windows, int span, double frameSeconds);

    // The voice's band powers as the frame gives them, before its formants
    // are moved and its envelopes followed.
    void keepVoice(const std::vector<float>& bandPowers);

    // Finds what the carrier misses of the voice's band powers (modulatorPowers,
    // as they shape the carrier), with the carrier's band powers summed over
    // its channels and raised to emptyBinPower per bin, as the band gains are.
    void judge(double sibilance, const float* modulatorPowers, const float* carrierPowers,
        const std::vector<float>& widths, const std::vector<double>& centres, float emptyBinPower,
        float perChannel);
    bool judging() const { return judging_; }

    // The gains of the voice's own sound, from the powers of its bins, tilted
    // as the bands' gains are.
    void plan(double sibilance, double tiltDbPerOctave, const std::vector<float>& voiceBinPowers,
        const std::vector<double>& centres);
    bool filling() const { return filling_; }

    // The voice's spectrum added to a carrier channel's, band by band, at the
    // planned gains.
    void addTo(std::complex<float>* spectrum, const std::complex<float>* voiceSpectrum,
        const std::vector<BandRange>& bands) const;

    // What this frame's output carries of the voice (carried: the energy the
    // frame adds to the output, averaged over the carrier's channels), against
    // the voice itself, its frame starting at `modulator`.
    void noteWhatIsCarried(const float* modulator, double carried);

private:
    bool findMissingPowers(const float* modulatorPowers, const float* carrierPowers,
        const std::vector<float>& widths, const std::vector<double>& centres, float emptyBinPower,
        float perChannel);

    const FrameWindows& windows_;
    const int length_;
    const int span_;
    const double frameSeconds_;
    const int hissBin_; // the first bin from kHissFullFromHz
    std::vector<float> voicePowers_; // per band, as the voice has them
    std::vector<float> fillGains_; // per band: the voice's own sound added
    bool judging_ = false;
    bool filling_ = false;
    // How much of the voice's power below the hissing sounds the carrier
    // carries, each averaged over the last half second.
    double carriedPower_ = 0.0;
    double voicedPower_ = 0.0;
    double hissing_ = 0.0; // 0 to 1: how surely this frame of the voice hisses
};

} // namespace vocoder
