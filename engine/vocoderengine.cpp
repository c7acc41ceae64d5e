#include "engine/vocoderengine.h"

#include "engine/internal/bandlayout.h"
#include "engine/internal/envelopefollower.h"
#include "engine/internal/fastmath.h"
#include "engine/internal/formantshift.h"
#include "engine/internal/framewindows.h"
#include "engine/internal/gainspread.h"
#include "engine/internal/realfft.h"
#include "engine/internal/shapingglide.h"
#include "engine/internal/sibilancefill.h"
#include "engine/internal/tiltsharpness.h"
#include "engine/internal/vectorkernels.h"
#include "engine/internal/vectorloop.h"
#include "engine/peaklimiter.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

namespace vocoder {

namespace {

// A carrier band more than 40 dB below the carrier's average over the whole
// frame counts as empty: its gain is capped there, so that the leakage and
// rounding noise in it are not raised to the modulator's level. Relative, so
// that a quiet carrier vocodes just like a loud one.
constexpr float kEmptyBandPowerRatio = 1e-4f;

// Room for many hops in the stream buffers, so that the samples still needed
// are moved back to the front only now and then.
std::size_t streamCapacity(int chunkLength, std::size_t lookahead)
{
    return std::max<std::size_t>(4 * chunkLength, 16384) + 2 * lookahead;
}

// One call of `frames` frames completes at most those frames and the hop
// before them, which the chunk exceeds.
std::size_t readyCapacity(std::size_t largestBlock, int chunkLength, int channels)
{
    return largestBlock == 0 ? 0 : (largestBlock + std::size_t(chunkLength)) * std::size_t(channels);
}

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

struct Engine::State {
    explicit State(const Settings& s);

    // Input handed to process(), in place: its first frame is at stream
    // position `start`.
    struct NewInput {
        std::size_t start;
        const float* modulator;
        const float* carrier;
    };

    void append(const float* modulator, const float* carrier, std::size_t frames);
    void keepInput(const NewInput& input, std::size_t from, std::size_t to);
    void processFrame(std::size_t start, const NewInput& input);
    void glideShaping();
    void layOutBands();
    void computeGains();
    void emitCompleted();
    void moveToFront();
    std::span<float> readySamples() { return { ready.data(), readyFrames * channels }; }

    const int length;
    const int hop;
    // Each frame's output is its last `span` samples: the synthesis window is
    // zero before them.
    const int span;
    const int channels;
    std::optional<PeakLimiter> limiter;
    const std::size_t lookahead;
    const std::size_t capacity;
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

    // The stream buffers share one index: input sample i and output sample i
    // are the same moment. Frames start at frameStart; output before it is
    // complete, and output from emitFrom on has not been handed out yet. The
    // input buffers hold what frames need beyond one call's input (see
    // append()); positions up to `filled` have been handed in.
    std::vector<float> modulatorInput;
    std::vector<std::vector<float>> carrierInput;
    std::vector<std::vector<float>> outputSum;
    std::vector<float*> outputChannels; // into outputSum, for the limiter
    std::size_t filled;
    std::size_t frameStart = 0;
    std::size_t emitFrom;

    std::vector<float> ready;
    std::size_t readyFrames = 0;
    std::size_t framesIn = 0;
    std::size_t framesOut = 0;
    bool finished = false;
};

// The stream starts with chunkLength - hop zeros, so that the first real
// sample already has its full set of overlapping frames; those zeros are
// never emitted.
Engine::State::State(const Settings& s)
    : length(s.chunkLength)
    , hop(frameHop(s))
    , span(int(outputLag(s)) + 1)
    , channels(s.carrierChannels)
    , limiter(s.limitPeaks ? std::optional<PeakLimiter>(
                  std::in_place, s.sampleRate, readyCapacity(s.largestBlock, s.chunkLength, 1))
                           : std::nullopt)
    , lookahead(limiter ? limiter->lookahead() : 0)
    , capacity(streamCapacity(s.chunkLength, lookahead))
    , fft(s.chunkLength)
    , sampleRate(s.sampleRate)
    , frameSeconds(hop / s.sampleRate)
    , bands(s.bandCount)
    , windows(frameWindows(s, hop))
    , spread(s.bandCount, s.chunkLength)
    , silentPower(silentBinPower(windows.analysis))
    , glide(s.shaping, frameSeconds)
    , frame(allocateSignal(length))
    , modulatorSpectrum(allocateSpectrum(fft.binCount()))
    , modulatorPowers(std::size_t(s.bandCount))
    , carrierPowers(std::size_t(s.bandCount))
    , modulatorBinPowers(fft.binCount())
    , carrierBinPowers(fft.binCount())
    , log2Gains(std::size_t(s.bandCount))
    , binGains(fft.binCount())
    , formants(fft.binCount())
    , envelopes(s, frameSeconds)
    , sibilanceFill(s, windows, span, frameSeconds)
    , modulatorInput(capacity)
    , carrierInput(channels, std::vector<float>(capacity))
    , outputSum(channels, std::vector<float>(capacity))
    , filled(length - hop)
    , emitFrom(length - hop)
    , ready(readyCapacity(s.largestBlock, s.chunkLength, channels))
{
    for (int c = 0; c < channels; ++c)
        carrierSpectra.push_back(allocateSpectrum(fft.binCount()));
    outputChannels.reserve(std::size_t(channels));
    layOutBands();
}

// Frames that lie wholly in the new input are taken from it where it is;
// only what frames reaching back into earlier input need, and what the next
// call will need, is copied into the stream buffers. A carrier of several
// channels is taken apart into them whole.
void Engine::State::append(const float* modulator, const float* carrier, std::size_t frames)
{
    while (frames > 0) {
        if (filled == capacity)
            moveToFront();
        const std::size_t take = std::min(frames, capacity - filled);
        const NewInput input { filled, modulator, carrier };
        // Frames that started before this input end within a chunk of it.
        keepInput(input, filled, filled + std::min<std::size_t>(take, length));
        if (channels > 1)
            for (int c = 0; c < channels; ++c)
                takeChannel(carrier, channels, c, take, carrierInput[c].data() + filled);
        filled += take;
        for (; frameStart + length <= filled; frameStart += hop)
            processFrame(frameStart, input);
        keepInput(input, std::max(frameStart, input.start), filled);
        modulator += take;
        carrier += take * channels;
        frames -= take;
        emitCompleted();
    }
}

// Copies the new input at stream positions from <= i < to into the stream
// buffers (a carrier of several channels is there already).
void Engine::State::keepInput(const NewInput& input, std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    std::copy(input.modulator + (from - input.start), input.modulator + (to - input.start),
        modulatorInput.begin() + from);
    if (channels == 1)
        std::copy(input.carrier + (from - input.start), input.carrier + (to - input.start),
            carrierInput[0].begin() + from);
}

void Engine::State::processFrame(std::size_t start, const NewInput& input)
{
    glideShaping();
    const int bins = fft.binCount();
    const bool inNewInput = start >= input.start;
    const float* modulator
        = inNewInput ? input.modulator + (start - input.start) : modulatorInput.data() + start;
    multiply(modulator, windows.analysis.data(), frame.get(), length);
    fft.forward(frame.get(), modulatorSpectrum.get());
    setBinPowers(modulatorSpectrum.get(), bins, modulatorBinPowers.data());
    for (int c = 0; c < channels; ++c) {
        const float* carrier = inNewInput && channels == 1 ? input.carrier + (start - input.start)
                                                           : carrierInput[c].data() + start;
        multiply(carrier, windows.analysis.data(), frame.get(), length);
        fft.forward(frame.get(), carrierSpectra[c].get());
        (c == 0 ? setBinPowers : addBinPowers)(carrierSpectra[c].get(), bins, carrierBinPowers.data());
    }
    sumBands(modulatorBinPowers.data(), carrierBinPowers.data(), bands.ranges(), modulatorPowers.data(),
        carrierPowers.data());
    sibilanceFill.keepVoice(modulatorPowers);
    if (glide.now().formantSemitones != 0.0)
        formants.shift(
            glide.now().formantSemitones, modulatorBinPowers, bands.ranges(), modulatorPowers.data());
    envelopes.follow(glide.now().attackMs, glide.now().releaseMs, modulatorPowers.data());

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
        float* sum = outputSum[c].data() + start;
        const int overlap = length - hop;
        multiplyAdd(
            frame.get() + skipped, windows.synthesis.data() + skipped, sum + skipped, overlap - skipped);
        multiply(frame.get() + overlap, windows.synthesis.data() + overlap, sum + overlap, hop);
    }
    if (sibilanceFill.judging())
        sibilanceFill.noteWhatIsCarried(modulator, carried / channels);
}

// The carrier's power is averaged over its channels, so that all channels get
// the same gain and a stereo carrier keeps its balance.
void Engine::State::computeGains()
{
    const float perChannel = 1.0f / channels;
    float total = 0.0f;
    for (float power : carrierPowers)
        total += power;
    const float emptyBinPower
        = std::max(total * perChannel * kEmptyBandPowerRatio / fft.binCount(), silentPower);
    bandLog2Gains(modulatorPowers.data(), carrierPowers.data(), bands.widths().data(),
        int(bands.ranges().size()), perChannel, emptyBinPower, log2Gains.data());
    sibilanceFill.judge(glide.now().sibilance, modulatorPowers.data(), carrierPowers.data(), bands.widths(),
        spread.centres, emptyBinPower, perChannel);
    tiltAndSoften(log2Gains, spread.centres, glide.now().tiltDbPerOctave, glide.now().sharpness);
    spreadGains(spread, log2Gains.data(), fft.binCount(), binGains.data());
    sibilanceFill.plan(glide.now().sibilance, modulatorBinPowers, spread.centres);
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

// Output is complete where the next frame's output span begins; the limiter
// holds back its look-ahead of that.
void Engine::State::emitCompleted()
{
    const std::size_t complete = frameStart + std::size_t(length - span);
    if (emitFrom + lookahead >= complete)
        return;
    const std::size_t count = complete - lookahead - emitFrom;
    if (limiter) {
        outputChannels.clear();
        for (auto& samples : outputSum)
            outputChannels.push_back(samples.data() + emitFrom);
        limiter->apply(outputChannels, count);
    }
    // Grown but never shrunk, so that steady block sizes cost no zero-filling.
    const std::size_t needed = (readyFrames + count) * channels;
    if (ready.size() < needed)
        ready.resize(needed);
    for (int c = 0; c < channels; ++c)
        putChannel(outputSum[c].data() + emitFrom, channels, c, count, ready.data() + readyFrames * channels);
    readyFrames += count;
    emitFrom += count;
    framesOut += count;
}

// Keeps what is still needed: the input from frameStart on, and the output
// from emitFrom on, partial sums included. What lies past the partial sums
// needs no clearing: each frame writes its new samples rather than adding.
void Engine::State::moveToFront()
{
    emitCompleted();
    const std::size_t from = std::min(frameStart, emitFrom);
    const std::size_t keep = filled - from;
    auto shift = [&](std::vector<float>& samples) {
        std::copy(samples.begin() + from, samples.begin() + filled, samples.begin());
    };
    shift(modulatorInput);
    for (auto& samples : carrierInput)
        shift(samples);
    for (auto& samples : outputSum)
        shift(samples);
    filled = keep;
    emitFrom -= from;
    frameStart -= from;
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

std::span<float> Engine::process(const float* modulator, const float* carrier, std::size_t frames)
{
    if (state_->finished)
        throw std::logic_error("Engine::process() after finish()");
    state_->readyFrames = 0;
    state_->append(modulator, carrier, frames);
    state_->framesIn += frames;
    return state_->readySamples();
}

// A chunk of zeros, and the limiter's look-ahead, complete every frame that
// touches a real sample; what they add beyond the real length is cut off.
std::span<float> Engine::finish()
{
    State& s = *state_;
    if (s.finished)
        throw std::logic_error("Engine::finish() called twice");
    s.finished = true;
    s.readyFrames = 0;
    const std::size_t owed = s.framesIn - s.framesOut;
    const std::size_t tail = s.length + s.lookahead;
    const std::vector<float> zeros(tail * s.channels, 0.0f);
    s.append(zeros.data(), zeros.data(), tail);
    s.readyFrames = owed;
    return s.readySamples();
}

} // namespace vocoder
