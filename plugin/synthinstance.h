#pragma once

// The instrument that plays its own carrier (ports.h, kSynthUri): the voice
// on either input, the carrier from playedcarrier.h, the vocoded sound in
// mono on both outputs.

#include "plugin/enginestream.h"
#include "plugin/playedcarrier.h"
#include "plugin/ports.h"

#include <cstdint>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>
#include <vector>

namespace tessaphon::lv2 {

class SynthInstance {
public:
    // Throws without the host's URID map, which MIDI events need.
    SynthInstance(double sampleRate, const LV2_Feature* const* features);

    void connect(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
        std::uint32_t size, const void* data)
    {
        return stream_.work(respond, handle, size, data);
    }
    LV2_Worker_Status deliver(std::uint32_t size, const void* data) { return stream_.deliver(size, data); }

private:
    float carrierControl(CarrierControl control) const;
    void takeCarrierControls();
    void sumVoice(std::uint32_t from, std::size_t frames);
    void copyToRight(std::uint32_t frames);

    const LV2_URID midiEvent_;
    EngineStream stream_;
    PlayedCarrier carrier_;

    const float* voice_[2] = {};
    const LV2_Atom_Sequence* midi_ = nullptr;
    float* output_[2] = {};
    float* carrierControls_[kCarrierControlCount] = {};

    // One slice's voice (both inputs summed), carrier and its level.
    std::vector<float> voiceSum_;
    std::vector<float> carrierSlice_;
    std::vector<float> carrierLevel_;
};

} // namespace tessaphon::lv2
