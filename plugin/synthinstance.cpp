#include "plugin/synthinstance.h"

#include "engine/vocoderengine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <stdexcept>

namespace tessaphon::lv2 {

using namespace vocoder::carriers;

namespace {

LV2_URID midiEventUrid(const LV2_Feature* const* features)
{
    const LV2_Feature* map = feature(features, LV2_URID__map);
    if (!map || !map->data)
        throw std::invalid_argument("the host has no URID map");
    const auto* urids = static_cast<const LV2_URID_Map*>(map->data);
    return urids->map(urids->handle, LV2_MIDI__MidiEvent);
}

int whole(float value)
{
    return int(std::lround(value));
}

} // namespace

// The engine is mono: the carrier is one sound, so a stereo engine would
// cost twice the work to give the same output on both sides.
SynthInstance::SynthInstance(double sampleRate, const LV2_Feature* const* features)
    : midiEvent_(midiEventUrid(features))
    , stream_(sampleRate, 1, workerOf(features))
    , carrier_(sampleRate)
    , voiceSum_(PlayedCarrier::kLargestSlice)
    , carrierSlice_(PlayedCarrier::kLargestSlice)
    , carrierLevel_(PlayedCarrier::kLargestSlice)
{ }

void SynthInstance::connect(std::uint32_t port, void* data)
{
    switch (port) {
    case VoiceIn:
    case VoiceSideChainIn:
        voice_[port - VoiceIn] = static_cast<const float*>(data);
        return;
    case MidiIn:
        midi_ = static_cast<const LV2_Atom_Sequence*>(data);
        return;
    case OutLeft:
    case OutRight:
        output_[port - OutLeft] = static_cast<float*>(data);
        return;
    default:
        if (port < kSynthFirstCarrierPort)
            stream_.connect(Control(port - kSynthFirstControlPort), data);
        else if (port - kSynthFirstCarrierPort < kCarrierControlCount)
            carrierControls_[port - kSynthFirstCarrierPort] = static_cast<float*>(data);
    }
}

void SynthInstance::activate()
{
    stream_.activate();
    carrier_.silence();
}

// NaN where the port is not connected: the carriers take it as the default.
float SynthInstance::carrierControl(CarrierControl control) const
{
    const float* port = carrierControls_[std::size_t(control)];
    return port ? *port : NAN;
}

void SynthInstance::takeCarrierControls()
{
    const auto value = [this](CarrierControl control) { return carrierControl(control); };
    // Whole-numbered settings are rounded once within their limits, where
    // any float, infinite or huge, has an integer to round to.
    const auto defaulted = [&](CarrierControl control) {
        const vocoder::Control& limits = *kCarrierControlLimits[std::size_t(control)];
        const float v = value(control);
        return std::isnan(v) ? float(limits.byDefault)
                             : std::clamp(v, float(limits.lowest), float(limits.highest));
    };
    SynthSound sound;
    sound.waveform = defaulted(CarrierControl::Waveform) > 0.5f ? Waveform::Square : Waveform::Saw;
    sound.pulseWidth = value(CarrierControl::PulseWidth);
    sound.noiseBlend = value(CarrierControl::NoiseBlend);
    sound.unison = whole(defaulted(CarrierControl::Unison));
    sound.detuneCents = value(CarrierControl::Detune);
    sound.attackMs = value(CarrierControl::SynthAttack);
    sound.releaseMs = value(CarrierControl::SynthRelease);
    sound.glideMs = value(CarrierControl::Glide);
    sound.bendRangeSemitones = value(CarrierControl::BendRange);
    sound.velocityAmount = value(CarrierControl::Velocity);
    carrier_.setSound(heldToLimits(sound));

    PitchPlay play;
    play.key = whole(defaulted(CarrierControl::Key));
    play.scale = Scale(whole(defaulted(CarrierControl::Scale)));
    play.octave = whole(defaulted(CarrierControl::Octave));
    play.harmony[0] = whole(defaulted(CarrierControl::Harmony1));
    play.harmony[1] = whole(defaulted(CarrierControl::Harmony2));
    play.fadeUnvoiced = defaulted(CarrierControl::Unvoiced) > 0.5f;
    carrier_.setPlay(heldToLimits(play));

    carrier_.setSource(sourceFor(value(CarrierControl::Source)));
}

// The voice's bad samples (NaN, infinite, or beyond kLoudestInput) are
// silence here already, as the engine takes them: the pitch tracker hears
// the voice too, and one NaN would stay in its sums.
void SynthInstance::sumVoice(std::uint32_t from, std::size_t frames)
{
    float* sum = voiceSum_.data();
    std::fill_n(sum, frames, 0.0f);
    for (const float* input : voice_)
        if (input)
            for (std::size_t i = 0; i < frames; ++i) {
                const float sample = input[from + i];
                sum[i] += std::abs(sample) <= vocoder::kLoudestInput ? sample : 0.0f;
            }
}

void SynthInstance::copyToRight(std::uint32_t frames)
{
    if (output_[0] && output_[1] && output_[0] != output_[1])
        std::memcpy(output_[1], output_[0], frames * sizeof(float));
}

void SynthInstance::run(std::uint32_t frames)
{
    const DenormalsFlushed flushed;
    takeCarrierControls();
    vocoder::live::LiveVocoder& live = stream_.beginRun();
    const MidiInput midi { midi_, midiEvent_, frames };
    // With only the right output connected, the sound goes there.
    float* const out = output_[0] ? output_[0] : output_[1];
    for (std::uint32_t from = 0; from < frames;) {
        const std::size_t slice = std::min<std::size_t>(PlayedCarrier::kLargestSlice, frames - from);
        sumVoice(from, slice);
        carrier_.render(voiceSum_.data(), carrierSlice_.data(), carrierLevel_.data(), from, slice, midi);
        const float* carrier[] = { carrierSlice_.data() };
        float* output[] = { out ? out + from : nullptr };
        live.process(voiceSum_.data(), carrier, output, slice, carrierLevel_.data());
        from += std::uint32_t(slice);
    }
    copyToRight(frames);
    stream_.endRun();
}

} // namespace tessaphon::lv2
