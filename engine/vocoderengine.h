#pragma once

#include "engine/controls.h"

#include <cstddef>
#include <memory>
#include <span>

namespace vocoder {

// A channel vocoder over float samples: the carrier's sound, shaped frame by
// frame by the spectral envelope and level of the modulator.
//
// Each frame of chunkLength samples (hop = chunkLength - chunkOverlap) is
// windowed and transformed; its bins are grouped into bandCount bands, and
// each band's gain is (modulator band RMS) / (carrier band RMS). Each carrier
// bin is scaled by a gain interpolated between those of the bands around it
// (in log gain, on a log-frequency axis, between band centres, turning along
// a smoothstep), so that the gain follows the voice's envelope smoothly
// instead of in steps at the band edges, and the frames are overlap-added
// again. When the two sounds are equal every gain is one and the output is the
// carrier to float rounding, at every overlap.
//
// Samples are floats at full scale +-1; by default a peak limiter keeps the
// output below full scale. The engine does no file or console I/O. One engine serves one stream on one thread
// at a time; engines may be created on several threads.

inline constexpr int kMinChunkLength = 2;
inline constexpr int kMaxChunkLength = 65536;

// How the voice shapes the carrier beyond the chunk settings. An engine takes
// new values while it runs (Engine::setShaping), without allocating, and
// moves to them smoothly. The defaults give the engine's plain sound, but for
// the sibilance, which is on: the voice's s, sh, f and t reach the output
// even where the carrier has nothing to make them with.
struct Shaping {
    // Where the carrier lacks the energy for the voice's hissing sounds (above
    // about 2.5 kHz, in frames where the voice hisses), the voice's own sound
    // fills the gap, in proportion to how much of the voice the carrier
    // carries elsewhere. 0: off; 1: the gap filled; up to 2: twice as loud.
    double sibilance = controls::kSibilance.byDefault;
    // Attack and release of the band envelopes, in ms: the time a band takes
    // to come within 3 dB of a new, louder level, and to fall 40 dB when
    // the voice stops (a fall of more than 6 dB; smaller dips follow the
    // attack). 0 (or anything shorter than the engine's own response, about
    // a frame) leaves the envelopes as the frames give them.
    double attackMs = controls::kAttack.byDefault;
    double releaseMs = controls::kRelease.byDefault;
    // The lowest and highest band edge, in Hz: the band edges are spread on a
    // log scale between them (the lowest band also takes everything below),
    // and where the Nyquist frequency is above the highest, the last band
    // reaches from there to Nyquist.
    double lowestBandHz = controls::kLowestBand.byDefault;
    double highestBandHz = controls::kHighestBand.byDefault;
    // 0: neighbouring bands overlap most (a soft, smeared envelope); 0.5 the
    // engine's plain layout; 1: every band keeps its own gain up to its edges.
    double sharpness = controls::kSharpness.byDefault;
    // dB per octave added to the band gains, around 1 kHz: positive brightens.
    double tiltDbPerOctave = controls::kTilt.byDefault;
    // The voice's spectral envelope moved up (or down) by this many
    // semitones before it shapes the carrier; the carrier's notes stay.
    double formantSemitones = controls::kFormant.byDefault;

    bool operator==(const Shaping&) const = default;
};

// Each shaping value with its control, in the order of controls::kShaping.
struct ShapingField {
    const Control& control;
    double Shaping::*value;
};
inline constexpr ShapingField kShapingFields[] = {
    { controls::kSibilance, &Shaping::sibilance },
    { controls::kAttack, &Shaping::attackMs },
    { controls::kRelease, &Shaping::releaseMs },
    { controls::kLowestBand, &Shaping::lowestBandHz },
    { controls::kHighestBand, &Shaping::highestBandHz },
    { controls::kSharpness, &Shaping::sharpness },
    { controls::kTilt, &Shaping::tiltDbPerOctave },
    { controls::kFormant, &Shaping::formantSemitones },
};

// Null when every value is within its control's limits and the lowest band
// edge is below the highest; otherwise what is wrong, as a sentence fragment
// such as "attack must be from 0 to 2000 ms".
const char* shapingError(const Shaping& shaping);

// The nearest valid shaping: each value held to its limits (NaN gives the
// default), and the band edges at least a semitone apart.
Shaping heldToLimits(const Shaping& shaping);

// The highest lowest band edge the bands can be laid out from at this sample
// rate: a semitone below Nyquist. The engine holds a higher one to it.
double highestLowestBandHz(double sampleRate);

// Input samples beyond this (200 dB above full scale) are no sound at all,
// like NaN and infinities: vocoder and the live stream take them as silence
// before the engine sees them. Up to it the engine's band powers, sums of
// squares of a frame's samples, stay within float range at every chunk
// length, so that a loud sound is vocoded as a quiet one is; beyond about
// 1e14 they overflow at the longest chunk and the gains lose their meaning.
inline constexpr float kLoudestInput = 1e10f;

bool isValidChunkLength(int chunkLength); // a power of two in [kMinChunkLength, kMaxChunkLength]
bool isValidChunkOverlap(int chunkOverlap, int chunkLength); // 0 <= overlap < chunkLength
bool isValidBandCount(int bandCount, int chunkLength); // 1 <= count <= chunkLength / 2

struct Settings {
    int chunkLength = 1024; // samples per frame
    int chunkOverlap = 512; // samples shared by neighbouring frames (not used at low latency)
    int bandCount = 16;
    double sampleRate = 44100.0; // Hz, of modulator, carrier and output alike
    int carrierChannels = 1; // the output has as many
    // A look-ahead peak limiter keeps the output below full scale (see
    // peaklimiter.h); output that never reaches it is left exactly as it is.
    bool limitPeaks = true;
    // The most frames one process() call will be given, where the caller
    // knows it: the output buffer is then made with the engine, and
    // process() allocates nothing (for a real-time thread). 0: the buffer
    // grows with the calls.
    std::size_t largestBlock = 0;
    // Low latency: the output lags the input by a few milliseconds instead
    // of a chunk. Frames still span chunkLength samples, for the same
    // frequency resolution, but their analysis window is asymmetric (a long
    // rise over the past, a short fall at the newest samples), and each
    // frame's output is only its newest 2 x hop samples, under a short
    // synthesis window; the hop is lowLatencyHop() and chunkOverlap is not
    // used.
    bool lowLatency = false;
    Shaping shaping {};
};

// The hop of the low-latency mode: about kLowLatencyHopSeconds, at most half
// the chunk. Each frame adds its newest two hops to the output, so the hop
// sets both the lag and how long a stretch one frame's gains shape: shorter
// hops leave the carrier cut into pieces too short to hold a band's level
// (speech over white noise loses clarity below about 4.5 ms), longer ones
// pass the 10 ms at which a performer hears the delay. Twice 4.5 ms and the
// limiter's 1 ms come to just under 10 ms at every sample rate.
inline constexpr double kLowLatencyHopSeconds = 0.0045;
int lowLatencyHop(double sampleRate, int chunkLength);

// The most frames by which an output frame of process() lags its input frame:
// the chunk less a frame, or twice the hop less a frame at low latency. The
// limiter's look-ahead (peaklimiter.h) adds to it.
std::size_t outputLag(const Settings& settings);

// FFTW takes some milliseconds to plan its first transforms in a process.
// This plans those for chunkLength and lets them go; FFTW remembers how, so an
// engine made later for the same chunk length is ready at once. It may run on
// another thread while the caller does other work, such as opening files. An
// invalid chunk length is left to the engine to refuse.
void preparePlans(int chunkLength);

class Engine {
public:
    // Throws std::invalid_argument when a setting is outside its limits.
    // The shaping is held as heldToLimits() holds it (band edges at least a
    // semitone apart), the lowest band edge a semitone below Nyquist
    // (highestLowestBandHz()).
    explicit Engine(const Settings& settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Takes `frames` modulator samples (mono) and as many carrier frames
    // (interleaved, carrierChannels samples each) and returns the output frames
    // completed so far, interleaved like the carrier. The output lags the input
    // by up to a chunk; the returned samples stay valid, and may be changed in
    // place, until the next call.
    //
    // A carrier the vocoder plays itself has a level of its own (a synth's
    // envelope and velocity, carriers/synth.h) that the band gains would
    // otherwise take out: each band's gain divides by the carrier's power.
    // `carrierLevel`, when given, holds it for each input frame (0 to 1), and
    // each output frame is multiplied by the level of the input frame it
    // belongs to, so that a note's attack and release are heard as played.
    std::span<float> process(const float* modulator, const float* carrier, std::size_t frames,
        const float* carrierLevel = nullptr);

    // New shaping values, reached smoothly over the next frames; held to
    // their limits. Allocates nothing (for a real-time thread).
    void setShaping(const Shaping& shaping);

    // Ends the stream and returns the rest of the output, so that in all
    // exactly as many frames come out as went in. The engine is then spent.
    std::span<float> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vocoder
