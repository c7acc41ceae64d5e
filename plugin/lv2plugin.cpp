// The LV2 side of the live vocoder: ports, controls, and new engines built by
// the host's worker thread when the chunk settings change. The shaping
// controls are taken in run() itself.

#include "engine/livevocoder.h"
#include "plugin/ports.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>
#include <memory>
#include <optional>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using namespace vocoder::live;
using namespace tessaphon::lv2;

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

// What run() asks the worker to do. A build carries the number of the request
// it answers, so that an answer to an older one is known for what it is, and
// the shaping in force when it was asked for, which the new voice starts
// from (run() hands it any later change when it takes the voice in).
struct Request {
    enum class Job : std::uint32_t { Build, Retire } job;
    std::uint32_t ticket;
    Shape shape;
    vocoder::Shaping shaping;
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
    Controls controls() const;
    std::unique_ptr<LiveVocoder> freshStream() const;
    bool schedule(const Request& request);
    void takeFinishedBuild();
    void askForNewShape();
    void retireOldVoice();
    void forgetWorkInFlight();

    const double sampleRate_;
    const int channels_;
    const LV2_Worker_Schedule* const worker_;

    const float* modulator_ = nullptr;
    const float* carrier_[2] = {};
    float* output_[2] = {};
    float* controls_[ControlCount] = {};

    std::unique_ptr<LiveVocoder> live_;

    // Handed between the worker and run() without a lock. The worker leaves
    // the voice it built in built_ (null when the build failed), then the
    // build's ticket in finished_; run() looks for it there itself, so that a
    // response the host refuses loses nothing. The worker runs one job at a
    // time, as every host's does, so an older build always finishes first.
    std::atomic<Voice*> built_ { nullptr };
    std::atomic<std::uint32_t> finished_ { 0 };
    // The voice last faded out, waiting for the worker to destroy it.
    std::atomic<Voice*> retiring_ { nullptr };
    // run()'s own: the ticket of the last build asked for, and whether its
    // voice is still awaited; a retirement handed to the worker; the shape
    // whose build failed, not asked for again until the controls move on.
    std::uint32_t asked_ = 0;
    bool building_ = false;
    Shape askedShape_;
    bool retireScheduled_ = false;
    std::optional<Shape> failed_;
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
    const std::uint32_t audioPorts = firstControlPort(channels_);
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
    read(LowLatency, controls.lowLatency);
    read(Sibilance, controls.sibilance);
    read(Attack, controls.attackMs);
    read(Release, controls.releaseMs);
    read(LowestBand, controls.lowestBandHz);
    read(HighestBand, controls.highestBandHz);
    read(Sharpness, controls.sharpness);
    read(Tilt, controls.tiltDbPerOctave);
    read(Formant, controls.formantSemitones);
    return controls;
}

std::unique_ptr<LiveVocoder> Instance::freshStream() const
{
    const Controls now = controls();
    auto voice = std::make_unique<Voice>(shapeFor(now, sampleRate_), sampleRate_, channels_, shapingFor(now));
    return std::make_unique<LiveVocoder>(sampleRate_, channels_, std::move(voice));
}

// A new stream from the controls as they are now. Without a worker, this is
// the only time the engine settings are taken.
void Instance::activate()
{
    forgetWorkInFlight();
    try {
        live_ = freshStream();
    } catch (...) {
        // Out of memory: the stream goes on with the settings it had.
    }
}

// A host may drop the jobs it holds when it deactivates the plugin, or run
// them late. Either way the next change starts afresh: a build still to come
// answers an old ticket and is ignored, and a voice waiting to be retired is
// destroyed here, outside the audio thread.
void Instance::forgetWorkInFlight()
{
    building_ = false;
    failed_.reset();
    delete retiring_.exchange(nullptr, std::memory_order_acq_rel);
    retireScheduled_ = false;
}

bool Instance::schedule(const Request& request)
{
    return worker_->schedule_work(worker_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS;
}

// The build asked for last, once the worker has finished it: its voice fades
// in, or, when it could not be built, its shape is not asked for again.
void Instance::takeFinishedBuild()
{
    if (!building_ || finished_.load(std::memory_order_acquire) != asked_)
        return;
    building_ = false;
    std::unique_ptr<Voice> voice(built_.exchange(nullptr, std::memory_order_acq_rel));
    if (voice)
        live_->begin(std::move(voice));
    else
        failed_ = askedShape_;
}

// One change at a time: while a voice is being built, fades in, or waits to
// be destroyed, the controls are looked at again later, so the latest change
// is the one taken.
void Instance::askForNewShape()
{
    if (building_ || live_->busy())
        return;
    const Shape wanted = shapeFor(controls(), sampleRate_);
    if (failed_ && wanted != *failed_)
        failed_.reset();
    if (wanted == live_->shape() || wanted == failed_)
        return;
    // A host may do the work, and deliver it, within schedule_work().
    building_ = true;
    askedShape_ = wanted;
    if (!schedule({ Request::Job::Build, ++asked_, wanted, live_->shaping() }))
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
        retireScheduled_ = schedule({ Request::Job::Retire, 0, {}, {} });
}

void Instance::run(std::uint32_t frames)
{
    const DenormalsFlushed flushed;
    if (controls_[Level])
        live_->setLevel(*controls_[Level]);
    // The shaping needs no new engine: every voice takes it as it runs.
    live_->setShaping(shapingFor(controls()));
    if (worker_) {
        takeFinishedBuild();
        askForNewShape();
    }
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
        voice = new Voice(request.shape, sampleRate_, channels_, request.shaping);
    } catch (...) {
        // Left as null: run() takes it as a build that failed.
    }
    // An older build that run() never took (its ticket was forgotten) is
    // destroyed here, off the audio thread.
    delete built_.exchange(voice, std::memory_order_acq_rel);
    finished_.store(request.ticket, std::memory_order_release);
    // The response only wakes run() early; if the host refuses it, run()
    // finds the build all the same.
    respond(handle, sizeof request.ticket, &request.ticket);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Instance::deliver(std::uint32_t, const void*)
{
    takeFinishedBuild();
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
    if (!(sampleRate >= kLowestRate && sampleRate <= kHighestRate))
        return nullptr;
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
    { kStereo.uri, instantiate<kStereo.channels>, connectPort, activate, run, nullptr, cleanup,
        extensionData },
    { kMono.uri, instantiate<kMono.channels>, connectPort, activate, run, nullptr, cleanup, extensionData },
};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < std::size(kDescriptors) ? &kDescriptors[index] : nullptr;
}
