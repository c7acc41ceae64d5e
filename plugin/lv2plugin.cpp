// The LV2 side of the live vocoder: ports, controls, and new engines built by
// the host's worker thread when the settings change.

#include "livevocoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>
#include <memory>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace vocoder::live;

// Denormal floats can make each operation on them a hundred times slower,
// and a quiet tail fades through them. The caller's setting is restored.
class DenormalsFlushed {
public:
#if defined(__SSE__)
    DenormalsFlushed()
        : saved_(_mm_getcsr())
    {
        constexpr unsigned kFlushToZero = 0x8000;
        constexpr unsigned kDenormalsAreZero = 0x0040;
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    ~DenormalsFlushed()
    {
        _mm_setcsr(saved_);
    }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    DenormalsFlushed()
        : saved_(__builtin_aarch64_get_fpcr())
    {
        constexpr unsigned kFlushToZero = 1u << 24;
        __builtin_aarch64_set_fpcr(saved_ | kFlushToZero);
    }
    ~DenormalsFlushed()
    {
        __builtin_aarch64_set_fpcr(saved_);
    }

private:
    unsigned saved_;
#endif
};

// The level control's range, in dB, as the bundle states it.
constexpr float kQuietestLevel = -60.0f;
constexpr float kLoudestLevel = 24.0f;

// What run() asks the worker to do.
struct Request {
    enum class Job : std::uint32_t { Build, Retire } job;
    Shape shape;
};

class Instance {
public:
    Instance(double sampleRate, int channels, const LV2_Worker_Schedule* worker);
    ~Instance();

    void connect(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
        std::uint32_t size, const void* data);
    LV2_Worker_Status deliver(std::uint32_t size, const void* data);

private:
    // Ports: the modulator, each carrier channel, each output channel, then
    // the controls in this order.
    enum Control : std::uint32_t { BandCount, ChunkLength, Overlap, Level, Latency, ControlCount };

    Controls controls() const;
    std::unique_ptr<LiveVocoder> freshStream() const;
    bool schedule(Request::Job job, const Shape& shape = {});
    void askForNewShape();
    void retireOldVoice();

    const double sampleRate_;
    const int channels_;
    const LV2_Worker_Schedule* const worker_;

    const float* modulator_ = nullptr;
    const float* carrier_[2] = {};
    float* output_[2] = {};
    float* controls_[ControlCount] = {};

    std::unique_ptr<LiveVocoder> live_;

    // Handed between the worker and run() without a lock: the voice last
    // built, and the one last faded out, waiting to be destroyed.
    std::atomic<Voice*> built_ { nullptr };
    std::atomic<Voice*> retiring_ { nullptr };
    // run()'s own: a build asked for and not yet delivered; a voice handed to
    // the worker to destroy; the shape whose build failed, not asked for again.
    bool building_ = false;
    bool retireScheduled_ = false;
    Shape failed_ { 0, 0, 0 };
};

Instance::Instance(double sampleRate, int channels, const LV2_Worker_Schedule* worker)
    : sampleRate_(sampleRate)
    , channels_(channels)
    , worker_(worker)
    , live_(freshStream())
{ }

Instance::~Instance()
{
    delete built_.load();
    delete retiring_.load();
}

void Instance::connect(std::uint32_t port, void* data)
{
    const auto audioPorts = std::uint32_t(1 + 2 * channels_);
    if (port == 0)
        modulator_ = static_cast<const float*>(data);
    else if (port <= std::uint32_t(channels_))
        carrier_[port - 1] = static_cast<const float*>(data);
    else if (port < audioPorts)
        output_[port - 1 - channels_] = static_cast<float*>(data);
    else if (port - audioPorts < ControlCount)
        controls_[port - audioPorts] = static_cast<float*>(data);
}

Controls Instance::controls() const
{
    Controls controls;
    const auto read = [this](Control which, float& value) {
        if (controls_[which])
            value = *controls_[which];
    };
    read(BandCount, controls.bandCount);
    read(ChunkLength, controls.chunkLength);
    read(Overlap, controls.overlap);
    return controls;
}

std::unique_ptr<LiveVocoder> Instance::freshStream() const
{
    auto voice = std::make_unique<Voice>(shapeFor(controls(), sampleRate_), sampleRate_, channels_);
    return std::make_unique<LiveVocoder>(sampleRate_, channels_, std::move(voice));
}

// A new stream from the controls as they are now. Without a worker, this is
// the only time the engine settings are taken.
void Instance::activate()
{
    try {
        live_ = freshStream();
    } catch (...) {
        // Out of memory: the stream goes on with the settings it had.
    }
}

bool Instance::schedule(Request::Job job, const Shape& shape)
{
    const Request request { job, shape };
    return worker_->schedule_work(worker_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS;
}

// One change at a time: while a voice is being built, fades in, or waits to
// be destroyed, the controls are looked at again later.
void Instance::askForNewShape()
{
    if (building_ || live_->busy())
        return;
    const Shape wanted = shapeFor(controls(), sampleRate_);
    if (wanted == live_->shape() || wanted == failed_)
        return;
    // A host may do the work, and deliver it, within schedule_work().
    building_ = true;
    if (!schedule(Request::Job::Build, wanted))
        building_ = false;
}

void Instance::retireOldVoice()
{
    if (!retiring_.load(std::memory_order_acquire)) {
        retireScheduled_ = false;
        if (!live_->hasRetired())
            return;
        retiring_.store(live_->takeRetired().release(), std::memory_order_release);
    }
    if (!retireScheduled_)
        retireScheduled_ = schedule(Request::Job::Retire);
}

void Instance::run(std::uint32_t frames)
{
    const DenormalsFlushed flushed;
    if (controls_[Level])
        live_->setLevel(std::clamp(*controls_[Level], kQuietestLevel, kLoudestLevel));
    if (worker_)
        askForNewShape();
    live_->process(modulator_, carrier_, output_, frames);
    if (worker_)
        retireOldVoice();
    if (controls_[Latency])
        *controls_[Latency] = float(live_->latency());
}

LV2_Worker_Status Instance::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
    std::uint32_t size, const void* data)
{
    if (size != sizeof(Request))
        return LV2_WORKER_ERR_UNKNOWN;
    Request request;
    std::memcpy(&request, data, sizeof request);
    if (request.job == Request::Job::Retire) {
        delete retiring_.exchange(nullptr, std::memory_order_acq_rel);
        return LV2_WORKER_SUCCESS;
    }
    Voice* voice = nullptr;
    try {
        voice = new Voice(request.shape, sampleRate_, channels_);
    } catch (...) {
        // Told to run() as a build that failed.
    }
    delete built_.exchange(voice, std::memory_order_acq_rel);
    return respond(handle, sizeof request, &request);
}

LV2_Worker_Status Instance::deliver(std::uint32_t size, const void* data)
{
    if (size != sizeof(Request))
        return LV2_WORKER_ERR_UNKNOWN;
    building_ = false;
    std::unique_ptr<Voice> voice(built_.exchange(nullptr, std::memory_order_acq_rel));
    if (!voice) {
        std::memcpy(&failed_, &static_cast<const Request*>(data)->shape, sizeof failed_);
        return LV2_WORKER_SUCCESS;
    }
    live_->begin(std::move(voice));
    return LV2_WORKER_SUCCESS;
}

Instance* instanceOf(LV2_Handle handle)
{
    return static_cast<Instance*>(handle);
}

// lv2file passes a feature without a URI among the others.
const LV2_Feature* feature(const LV2_Feature* const* features, const char* uri)
{
    for (; features && *features; ++features)
        if ((*features)->URI && std::strcmp((*features)->URI, uri) == 0)
            return *features;
    return nullptr;
}

template <int Channels>
LV2_Handle instantiate(
    const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    const LV2_Feature* worker = feature(features, LV2_WORKER__schedule);
    try {
        return new Instance(
            sampleRate, Channels, worker ? static_cast<const LV2_Worker_Schedule*>(worker->data) : nullptr);
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle instance, std::uint32_t port, void* data)
{
    instanceOf(instance)->connect(port, data);
}

void activate(LV2_Handle instance)
{
    instanceOf(instance)->activate();
}

void run(LV2_Handle instance, std::uint32_t frames)
{
    instanceOf(instance)->run(frames);
}

void cleanup(LV2_Handle instance)
{
    delete instanceOf(instance);
}

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
    LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    return instanceOf(instance)->work(respond, handle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle instance, std::uint32_t size, const void* data)
{
    return instanceOf(instance)->deliver(size, data);
}

const void* extensionData(const char* uri)
{
    static const LV2_Worker_Interface worker { work, workResponse, nullptr };
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    { "https://tessaphon.example/plugins/vocoder", instantiate<2>, connectPort, activate, run, nullptr,
        cleanup, extensionData },
    { "https://tessaphon.example/plugins/vocoder-mono", instantiate<1>, connectPort, activate, run, nullptr,
        cleanup, extensionData },
};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
