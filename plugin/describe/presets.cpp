#include "plugin/describe/presets.h"

namespace tessaphon::lv2 {

double Preset::value(Control control) const
{
    for (const Setting& setting : settings)
        if (setting.control == control)
            return setting.value;
    return kControlLimits[control]->byDefault;
}

// The four demo set-ups of the window program's tpx.cfg, then three that show
// the shaping controls. Low Latency is on where a performer plays or sings
// along, and off where the sound is for a recorded voice in the mix (Fine
// Detail, whose long chunks would lag 94 ms) or clearer without it (Whisper,
// over a noise carrier).
const std::vector<Preset>& presets()
{
    static const std::vector<Preset> all {
        { "robot-voice", "Robot Voice",
            "Twelve bands over a buzz, on 512-sample chunks: the classic robot, played live.",
            { { BandCount, 12 }, { ChunkLength, 512 } } },
        { "whisper", "Whisper",
            "Thirty-two bands over noise, on 1024-sample chunks overlapping by 3/4: a whisper, with Low "
            "Latency off for the clearest words over a noise carrier.",
            { { BandCount, 32 }, { ChunkLength, 1024 }, { Overlap, 0.75 }, { LowLatency, 0 } } },
        { "choir-chord", "Choir Chord",
            "Forty-eight bands over a pad, on 2048-sample chunks: a sung chord, with Low Latency on so that "
            "the singer hears it in time.",
            { { BandCount, 48 }, { ChunkLength, 2048 }, { Overlap, 0.75 } } },
        { "fine-detail", "Fine Detail",
            "128 bands on 4096-sample chunks overlapping by 3/4: the finest detail of a recorded voice over "
            "a "
            "bright carrier, for mixing, where the host makes up the latency.",
            { { BandCount, 128 }, { ChunkLength, 4096 }, { Overlap, 0.75 }, { LowLatency, 0 } } },
        { "whisper-over-a-pad", "Whisper Over a Pad",
            "The voice's s, sh, f and t filled in at twice their level, so that a whisper keeps them over a "
            "dark pad that has no highs of its own.",
            { { BandCount, 24 }, { Sibilance, 2 }, { Release, 60 }, { Tilt, 2 } } },
        { "deep-robot", "Deep Robot",
            "Eight hard-edged bands, the formants a fifth down and a short release: a big, clipped machine "
            "voice.",
            { { BandCount, 8 }, { ChunkLength, 512 }, { Sibilance, 0.5 }, { Release, 20 },
                { HighestBand, 8000 }, { Sharpness, 0.9 }, { Formant, -7 } } },
        { "bright-choir", "Bright Choir",
            "Sixty-four soft bands, the formants up, the highs tilted up, a slow attack and release: an airy "
            "choir that swells in and rings on.",
            { { BandCount, 64 }, { ChunkLength, 2048 }, { Attack, 150 }, { Release, 600 },
                { HighestBand, 16000 }, { Sharpness, 0.3 }, { Tilt, 4 }, { Formant, 4 } } },
    };
    return all;
}

double SynthPreset::value(Control control) const
{
    return Preset { slug, label, comment, engine }.value(control);
}

double SynthPreset::value(CarrierControl control) const
{
    for (const Setting& setting : carrier)
        if (setting.control == control)
            return setting.value;
    return kCarrierControlLimits[std::size_t(control)]->byDefault;
}

// One of each source: a choir of detuned saws to play, the voice's own pitch
// as a robot and in harmony, and a whisper over noise (Low Latency off, as
// the vocoder's own Whisper, for the clearest words over noise).
const std::vector<SynthPreset>& synthPresets()
{
    using C = CarrierControl;
    static const std::vector<SynthPreset> all {
        { "vocoder-choir", "Vocoder Choir",
            "Three detuned saws a note, swelling in and ringing on: a choir that sings the chords played.",
            { { BandCount, 24 } },
            { { C::Source, 0 }, { C::Waveform, 0 }, { C::Unison, 3 }, { C::Detune, 15 },
                { C::SynthAttack, 120 }, { C::SynthRelease, 500 } } },
        { "robot", "Robot",
            "The voice's own pitch snapped to the nearest semitone an octave down, over twelve bands: a "
            "robot that speaks as it is spoken to.",
            { { BandCount, 12 } }, { { C::Source, 1 }, { C::Scale, 1 }, { C::Octave, -1 } } },
        { "fifth-and-octave", "Fifth and Octave",
            "The voice's own pitch with a fifth and an octave above it: one singer as three.",
            { { BandCount, 24 } }, { { C::Source, 1 }, { C::Harmony1, 7 }, { C::Harmony2, 12 } } },
        { "whisper", "Whisper",
            "Thirty-two bands over noise, Low Latency off: the voice whispered, no note needed.",
            { { BandCount, 32 }, { ChunkLength, 1024 }, { Overlap, 0.75 }, { LowLatency, 0 } },
            { { C::Source, 2 } } },
    };
    return all;
}

} // namespace tessaphon::lv2
