#include "engine/internal/sibilancefill.h"

#include "engine/internal/gainspread.h"
#include "engine/internal/tiltsharpness.h"
#include "engine/internal/vectorkernels.h"

#include <algorithm>
#include <cmath>

namespace vocoder {

namespace {

// The voice's hissing sounds (s, sh, f, t) lie above kHissFromHz; the voice
// is filled in from there, fully from kHissFullFromHz, and a frame hisses by
// the share of the voice's power above kHissFullFromHz.
constexpr double kHissFromHz = 2000.0;
constexpr double kHissFullFromHz = 3000.0;
constexpr double kHissShareFrom = 0.1;
constexpr double kHissShareFull = 0.4;

// How much of the voice the carrier carries, below the hissing sounds, is
// averaged over this long: the filled-in sound is as loud against the vowels
// as the voice's is.
constexpr double kCarriedAverageSeconds = 0.5;

} // namespace

SibilanceFill::SibilanceFill(const Settings& s, const FrameWindows& windows, int span, double frameSeconds)
    : windows_(windows)
    , length_(s.chunkLength)
    , span_(span)
    , frameSeconds_(frameSeconds)
    , hissBin_(std::min(
          s.chunkLength / 2 + 1, static_cast<int>(std::ceil(kHissFullFromHz * s.chunkLength / s.sampleRate))))
    , voicePowers_(std::size_t(s.bandCount))
    , fillGains_(std::size_t(s.bandCount))
{ }

void SibilanceFill::keepVoice(const std::vector<float>& bandPowers)
{
    std::copy(bandPowers.begin(), bandPowers.end(), voicePowers_.begin());
}

// Over a carrier with power in every band of the hissing range there is
// nothing to fill, nor anything to judge the filling by.
void SibilanceFill::judge(double sibilance, const float* modulatorPowers, const float* carrierPowers,
    const std::vector<float>& widths, const std::vector<double>& centres, float emptyBinPower,
    float perChannel)
{
    judging_ = sibilance > 0.0
        && findMissingPowers(modulatorPowers, carrierPowers, widths, centres, emptyBinPower, perChannel);
}

// Where the carrier lacks the power a band of the voice asks for, its gain is
// capped at the empty-band floor: what the band misses, by power, is kept in
// fillGains_ until plan() turns it into gains.
bool SibilanceFill::findMissingPowers(const float* modulatorPowers, const float* carrierPowers,
    const std::vector<float>& widths, const std::vector<double>& centres, float emptyBinPower,
    float perChannel)
{
    bool missing = false;
    const double hissFrom = std::log(kHissFromHz);
    for (std::size_t b = 0; b < fillGains_.size(); ++b) {
        const float wantedPower = modulatorPowers[b];
        const float carrierPower = carrierPowers[b] * perChannel;
        const float floorPower = std::min(emptyBinPower * widths[b], wantedPower);
        const float raised = std::max(carrierPower, floorPower);
        const double reached = raised > 0.0f ? double(wantedPower) * (carrierPower / raised) : 0.0;
        fillGains_[b] = float(std::max(0.0, wantedPower - reached));
        missing = missing || (fillGains_[b] > 0.0f && centres[b] > hissFrom);
    }
    return missing;
}

// The voice's own sound in a band makes up what the carrier misses there:
// only in the hissing range, only in frames that hiss, and scaled by how much
// of the voice's power the output carries below that range (over the last
// half second), so that the s stands against the vowels as it does in the
// voice. Over a carrier with power in every band nothing is added.
void SibilanceFill::plan(double sibilance, double tiltDbPerOctave, const std::vector<float>& voiceBinPowers,
    const std::vector<double>& centres)
{
    filling_ = false;
    if (!judging_)
        return;
    // Counted from the chunk, as in FormantShift::shift(), for a short loop.
    const int bins = length_ / 2 + 1;
    double all = 0.0;
    double hiss = 0.0;
    for (int k = 0; k < bins; ++k) {
        all += voiceBinPowers[k];
        if (k >= hissBin_)
            hiss += voiceBinPowers[k];
    }
    hissing_ = all > 0.0
        ? smoothShare(std::clamp((hiss / all - kHissShareFrom) / (kHissShareFull - kHissShareFrom), 0.0, 1.0))
        : 0.0;
    if (sibilance == 0.0 || !(voicedPower_ > 0.0))
        return;
    const double share = hissing_ * std::min(1.0, carriedPower_ / voicedPower_);
    if (!(share > 0.0))
        return;
    const double hissFrom = std::log(kHissFromHz);
    const double fullFrom = std::log(kHissFullFromHz);
    for (std::size_t b = 0; b < fillGains_.size(); ++b) {
        const double ramp
            = smoothShare(std::clamp((centres[b] - hissFrom) / (fullFrom - hissFrom), 0.0, 1.0));
        const float missing = fillGains_[b];
        const double tilt
            = tiltDbPerOctave == 0.0 ? 1.0 : std::exp2(tiltLog2Gain(tiltDbPerOctave, centres[b]));
        fillGains_[b] = missing > 0.0f && voicePowers_[b] > 0.0f && ramp > 0.0
            ? float(sibilance * ramp * tilt * std::sqrt(share * missing / voicePowers_[b]))
            : 0.0f;
        filling_ = filling_ || fillGains_[b] > 0.0f;
    }
}

// The output's energy against the voice's, each as this frame adds it to the
// output (the voice as it would come out through gains of one), averaged over
// the frames that do not hiss: how the vowels come through. Measured on the
// sound itself, as band powers overstate what a sparse carrier, such as a
// chord of sines, gives where the gains change across its partials.
void SibilanceFill::noteWhatIsCarried(const float* modulator, double carried)
{
    const double voiced = double(weightedEnergy(modulator, windows_.analysis.data(),
                              windows_.synthesis.data(), length_ - span_, length_))
        * double(length_) * double(length_);
    const double keep = 1.0 - (1.0 - std::exp(-frameSeconds_ / kCarriedAverageSeconds)) * (1.0 - hissing_);
    carriedPower_ = keep * carriedPower_ + (1.0 - keep) * carried;
    voicedPower_ = keep * voicedPower_ + (1.0 - keep) * voiced;
}

void SibilanceFill::addTo(std::complex<float>* spectrum, const std::complex<float>* voiceSpectrum,
    const std::vector<BandRange>& bands) const
{
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const float gain = fillGains_[b];
        if (gain == 0.0f)
            continue;
        for (int k = bands[b].firstBin; k < bands[b].endBin; ++k)
            spectrum[k] += gain * voiceSpectrum[k];
    }
}

} // namespace vocoder
