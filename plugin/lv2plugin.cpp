// The bundle's plugins: the vocoder over a carrier of the host's, in stereo
// and mono, and the instrument that plays its own carrier (synthinstance.h).
// All of them run one live vocoder (enginestream.h).

#include "plugin/enginestream.h"
#include "plugin/ports.h"
#include "plugin/synthinstance.h"

#include <cstdint>
#include <lv2/core/lv2.h>

namespace tessaphon::lv2 {
namespace {

// The vocoder of the host's carrier: ports as ports.h gives them.
class Instance {
public:
    // The channel count sets how many carrier and output ports the instance has. workerOf() gives
    // null when the host has no worker.
    Instance(double sampleRate, int channels, const LV2_Feature* const* features)
        : channels_(channels)
        , stream_(sampleRate, channels, workerOf(features))
    { }

    void connect(std::uint32_t port, void* data);
    void activate() { stream_.activate(); }
    void run(std::uint32_t frames);
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
        std::uint32_t size, const void* data)
    {
        return stream_.work(respond, handle, size, data);
    }
    LV2_Worker_Status deliver(std::uint32_t size, const void* data) { return stream_.deliver(size, data); }

private:
    const int channels_;
    // These pointers stay null until the host connects their ports. The arrays hold two channels,
    // and a mono instance uses only index 0.
    const float* modulator_ = nullptr;
    const float* carrier_[2] = {};
    float* output_[2] = {};
    EngineStream stream_;
};

// The channel count is fixed as a template argument, so Entry can build the instance from the
// sample rate and features alone.
template <int Channels> class InstanceOf : public Instance {
public:
    InstanceOf(double sampleRate, const LV2_Feature* const* features)
        : Instance(sampleRate, Channels, features)
    { }
};

void Instance::connect(std::uint32_t port, void* data)
{
    // For stereo, audioPorts is 5: port 0 is the modulator, 1 and 2 the carrier, 3 and 4 the
    // output, and port 5 + k is Control k. For mono, control ports start at port 3. Ports past the
    // last control are ignored.
    const std::uint32_t audioPorts = firstControlPort(channels_);
    if (port == 0)
        modulator_ = static_cast<const float*>(data);
    else if (port <= std::uint32_t(channels_))
        carrier_[port - 1] = static_cast<const float*>(data);
    else if (port < audioPorts)
        output_[port - 1 - channels_] = static_cast<float*>(data);
    else if (port - audioPorts < ControlCount)
        stream_.connect(Control(port - audioPorts), data);
}

void Instance::run(std::uint32_t frames)
{
    // Denormals are flushed for the whole block, beginRun() and endRun() included, and the
    // caller's setting returns when run() does.
    const DenormalsFlushed flushed;
    // beginRun() takes the level, the shaping and any finished build before the block is
    // processed. endRun() follows, so the latency it reports is that of the block just run.
    stream_.beginRun().process(modulator_, carrier_, output_, frames);
    stream_.endRun();
}

// A descriptor's place here is the index a host passes to lv2_descriptor(): 0 is stereo, 1 mono, 2
// the instrument.
constexpr LV2_Descriptor kDescriptors[] = {
    Entry<InstanceOf<kStereo.channels>>::descriptor(kStereo.uri),
    Entry<InstanceOf<kMono.channels>>::descriptor(kMono.uri),
    Entry<SynthInstance>::descriptor(kSynthUri),
};

} // namespace
} // namespace tessaphon::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    using tessaphon::lv2::kDescriptors;
    // Null for an index past the end tells the host the list is over.
    return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
