#include "engine/vocoderengine.h"

#include "engine/internal/bandlayout.h"
#include "engine/internal/envelopefollower.h"
#include "engine/internal/formantshift.h"
#include "engine/internal/framestream.h"
#include "engine/internal/framewindows.h"
#include "engine/internal/gainspread.h"
#include "engine/internal/realfft.h"
#include "engine/internal/shapingglide.h"
#include "engine/internal/sibilancefill.h"
#include "engine/internal/tiltsharpness.h"
#include "engine/internal/vectorkernels.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocoder {

namespace {

// A carrier band more than 40 dB below the carrier's average over the whole
// frame counts as empty: its gain is capped there, so that the leakage and
// rounding noise in it are not raised to the modulator's level. Relative, so
// that a quiet carrier vocodes just like a loud one.
constexpr float kEmptyBandPowerRatio = 1e-4f;

void requireValid(const Settings& s)
{
    if (!isValidChunkLength(s.chunkLength))
        throw std::invalid_argument("chunk length must be a power of two from 2 to 65536");
    if (!isValidChunkOverlap(s.chunkOverlap, s.chunkLength))
        throw std::invalid_argument("chunk overlap must be at least 0 and less than the chunk length");
    if (!isValidBandCount(s.bandCount, s.chunkLength))
        throw std::invalid_argument("band count must be from 1 to half the chunk length");
    if (!(s.sampleRate > 0.0) || !std::isfinite(s.sampleRate))
        throw std::invalid_argument("sample rate must be positive");
    if (s.carrierChannels < 1)
        throw std::invalid_argument("the carrier needs at least one channel");
    if (const char* error = shapingError(s.shaping))
        throw std::invalid_argument(error);
}

int frameHop(const Settings& s)
{
    return s.lowLatency ? lowLatencyHop(s.sampleRate, s.chunkLength) : s.chunkLength - s.chunkOverlap;
}

} // namespace

int lowLatencyHop(double sampleRate, int chunkLength)
{
    return static_cast<int>(
        std::clamp(std::round(sampleRate * kLowLatencyHopSeconds), 1.0, chunkLength / 2.0));
}

std::size_t outputLag(const Settings& settings)
{
    const int span = settings.lowLatency ? 2 * frameHop(settings) : settings.chunkLength;
    return std::size_t(span) - 1;
}

namespace {

bool within(double value, const Control& control)
{
    return value >= control.lowest && value <= control.highest;
}

// "attack must be from 0 to 2000 ms", for each shaping value in turn; made
// once, so that shapingError() can hand out a plain text.
const std::vector<std::string>& outOfRangeMessages()
{
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> made;
        for (const ShapingField& field : kShapingFields) {
            std::string what(field.control.name);
            std::transform(what.begin(), what.end(), what.begin(), [](char c) { return std::tolower(c); });
            made.push_back(what + " must be " + rangeText(field.control));
        }
        return made;
    }();
    return messages;
}

} // namespace

const char* shapingError(const Shaping& s)
{
    for (std::size_t i = 0; i < std::size(kShapingFields); ++i)
        if (!within(s.*kShapingFields[i].value, kShapingFields[i].control))
            return outOfRangeMessages()[i].c_str();
    if (!(s.lowestBandHz < s.highestBandHz))
        return "the lowest band edge must be below the highest";
    return nullptr;
}

Shaping heldToLimits(const Shaping& s)
{
    Shaping held;
    for (const ShapingField& field : kShapingFields) {
        const double value = s.*field.value;
        if (!std::isnan(value))
            held.*field.value = std::clamp(value, field.control.lowest, field.control.highest);
    }
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    if (held.highestBandHz < held.lowestBandHz * semitone) {
        held.highestBandHz = std::min(held.lowestBandHz * semitone, controls::kHighestBand.highest);
        held.lowestBandHz = held.highestBandHz / semitone;
    }
    return held;
}

bool isValidChunkLength(int chunkLength)
{
    return chunkLength >= kMinChunkLength && chunkLength <= kMaxChunkLength
        && std::has_single_bit(static_cast<unsigned>(chunkLength));
}

bool isValidChunkOverlap(int chunkOverlap, int chunkLength)
{
    return chunkOverlap >= 0 && chunkOverlap < chunkLength;
}

bool isValidBandCount(int bandCount, int chunkLength)
{
    return bandCount >= 1 && bandCount <= chunkLength / 2;
}

void preparePlans(int chunkLength)
{
    if (isValidChunkLength(chunkLength))
        const RealFft plans(chunkLength);
}

struct Engine::State final : FrameProcessor {
    explicit State(const Settings& s);

    void processFrame(const StreamFrame& at) override;
    void glideShaping();
    void layOutBands();
    void computeGains();

    const int length;
    const int hop;
    // Each frame's output is its last `span` samples: the synthesis window is
    // zero before them.
    const int span;
    const int channels;
    const RealFft fft;
    const double sampleRate;
    const double frameSeconds; // from one frame to the next
    Bands bands;
    const FrameWindows windows;
    GainSpread spread;
    const float silentPower;

    // The shaping heard now, gliding to the one asked for, and the band range
    // and sharpness the layout was last made for.
    ShapingGlide glide;
    Shaping laidOut;

    FftwBuffer<float> frame;
    FftwBuffer<std::complex<float>> modulatorSpectrum;
    std::vector<FftwBuffer<std::complex<float>>> carrierSpectra;
    std::vector<float> modulatorPowers;
    std::vector<float> carrierPowers;
    std::vector<float> modulatorBinPowers;
    std::vector<float> carrierBinPowers;
    std::vector<float> log2Gains;
    std::vector<float> binGains;
    FormantShift formants;
    EnvelopeFollower envelopes;
    SibilanceFill sibilanceFill;

    FrameStream stream;
};

Engine::State::State(const Settings& s)
    : length(s.chunkLength)
    , hop(frameHop(s))
    , span(int(outputLag(s)) + 1)
    , channels(s.carrierChannels)
    , fft(s.chunkLength)
    , sampleRate(s.sampleRate)
    , frameSeconds(hop / s.sampleRate)
    , bands(s.bandCount)
    , windows(frameWindows(s, hop))
    , spread(s.bandCount, s.chunkLength)
    , silentPower(silentBinPower(windows.analysis))
    , glide(heldToLimits(s.shaping), frameSeconds)
    , frame(allocateSignal(length))
    , modulatorSpectrum(allocateSpectrum(fft.binCount()))
    , modulatorPowers(std::size_t(s.bandCount))
    , carrierPowers(std::size_t(s.bandCount))
    , modulatorBinPowers(fft.binCount())
    , carrierBinPowers(fft.binCount())
    , log2Gains(std::size_t(s.bandCount))
    , binGains(fft.binCount())
    , formants(s.chunkLength)
    , envelopes(s, frameSeconds)
    , sibilanceFill(s, windows, span, frameSeconds)
    , stream(s, hop, span)
{
    for (int c = 0; c < channels; ++c)
        carrierSpectra.push_back(allocateSpectrum(fft.binCount()));
    layOutBands();
}

// Both sounds' spectra and band powers; the voice's bands shaped (formants,
// envelopes); the gains, and the carrier's spectra through them (with the
// voice's hiss filled in), back to sound and added to the stream.
void Engine::State::processFrame(const StreamFrame& at)
{
    glideShaping();
    const Shaping& shaping = glide.now();
    const int bins = fft.binCount();
    multiply(at.modulator, windows.analysis.data(), frame.get(), length);
    fft.forward(frame.get(), modulatorSpectrum.get());
    setBinPowers(modulatorSpectrum.get(), bins, modulatorBinPowers.data());
    for (int c = 0; c < channels; ++c) {
        multiply(stream.carrier(at, c), windows.analysis.data(), frame.get(), length);
        fft.forward(frame.get(), carrierSpectra[c].get());
        (c == 0 ? setBinPowers : addBinPowers)(carrierSpectra[c].get(), bins, carrierBinPowers.data());
    }
    sumBands(modulatorBinPowers.data(), carrierBinPowers.data(), bands.ranges(), modulatorPowers.data(),
        carrierPowers.data());
    sibilanceFill.keepVoice(modulatorPowers);
    if (shaping.formantSemitones != 0.0)
        formants.shift(shaping.formantSemitones, modulatorBinPowers, bands.ranges(), modulatorPowers.data());
    envelopes.follow(shaping.attackMs, shaping.releaseMs, modulatorPowers.data());

    computeGains();
    double carried = 0.0;
    for (int c = 0; c < channels; ++c) {
        applyBinGains(carrierSpectra[c].get(), binGains.data(), fft.binCount());
        if (sibilanceFill.filling())
            sibilanceFill.addTo(carrierSpectra[c].get(), modulatorSpectrum.get(), bands.ranges());
        fft.inverse(carrierSpectra[c].get(), frame.get());
        if (sibilanceFill.judging())
            carried += weightedEnergy(frame.get(), windows.synthesis.data(), length - span, length);
        // Earlier frames reach into this one's output up to its last hop; the
        // rest is new, so it is written rather than added to.
        const int skipped = length - span;
        float* sum = stream.output(at, c);
        const int overlap = length - hop;
        multiplyAdd(
            frame.get() + skipped, windows.synthesis.data() + skipped, sum + skipped, overlap - skipped);
        multiply(frame.get() + overlap, windows.synthesis.data() + overlap, sum + overlap, hop);
    }
    if (sibilanceFill.judging())
        sibilanceFill.noteWhatIsCarried(at.modulator, carried / channels);
}

// The carrier's power is averaged over its channels, so that all channels get
// the same gain and a stereo carrier keeps its balance.
void Engine::State::computeGains()
{
    const Shaping& shaping = glide.now();
    const float perChannel = 1.0f / channels;
    float total = 0.0f;
    for (float power : carrierPowers)
        total += power;
    const float emptyBinPower
        = std::max(total * perChannel * kEmptyBandPowerRatio / fft.binCount(), silentPower);
    bandLog2Gains(modulatorPowers.data(), carrierPowers.data(), bands.widths().data(),
        int(bands.ranges().size()), perChannel, emptyBinPower, log2Gains.data());
    sibilanceFill.judge(shaping.sibilance, modulatorPowers.data(), carrierPowers.data(), bands.widths(),
        spread.centres, emptyBinPower, perChannel);
    tiltAndSoften(log2Gains, spread.centres, shaping.tiltDbPerOctave, shaping.sharpness);
    spreadGains(spread, log2Gains.data(), fft.binCount(), binGains.data());
    sibilanceFill.plan(shaping.sibilance, shaping.tiltDbPerOctave, modulatorBinPowers, spread.centres);
}

// A new band range re-lays the bands; a new sharpness only re-shares the
// gains.
void Engine::State::glideShaping()
{
    glide.step();
    const Shaping& shaping = glide.now();
    if (shaping.lowestBandHz != laidOut.lowestBandHz || shaping.highestBandHz != laidOut.highestBandHz)
        layOutBands();
    else if (shaping.sharpness != laidOut.sharpness) {
        shareGains(spread, turnSteepness(shaping.sharpness));
        laidOut.sharpness = shaping.sharpness;
    }
}

void Engine::State::layOutBands()
{
    const Shaping& shaping = glide.now();
    bands.lay(length, sampleRate, shaping.lowestBandHz, shaping.highestBandHz);
    layGainSpread(spread, bands.ranges(), length, sampleRate, turnSteepness(shaping.sharpness));
    laidOut = shaping;
}

Engine::Engine(const Settings& settings)
{
    requireValid(settings);
    state_ = std::make_unique<State>(settings);
}

Engine::~Engine() = default;

void Engine::setShaping(const Shaping& shaping)
{
    state_->glide.glideTo(heldToLimits(shaping));
}

std::span<float> Engine::process(
    const float* modulator, const float* carrier, std::size_t frames, const float* carrierLevel)
{
    if (state_->stream.finished())
        throw std::logic_error("Engine::process() after finish()");
    return state_->stream.process(modulator, carrier, frames, *state_, carrierLevel);
}

std::span<float> Engine::finish()
{
    if (state_->stream.finished())
        throw std::logic_error("Engine::finish() called twice");
    return state_->stream.finish(*state_);
}

} // namespace vocoder
