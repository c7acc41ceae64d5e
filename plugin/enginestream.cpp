#include "plugin/enginestream.h"

#include <cstring>

namespace tessaphon::lv2 {

using namespace vocoder::live;

const LV2_Feature* feature(const LV2_Feature* const* features, const char* uri)
{
    for (; features && *features; ++features)
        if ((*features)->URI && std::strcmp((*features)->URI, uri) == 0)
            return *features;
    return nullptr;
}

const LV2_Worker_Schedule* workerOf(const LV2_Feature* const* features)
{
    const LV2_Feature* worker = feature(features, LV2_WORKER__schedule);
    return worker ? static_cast<const LV2_Worker_Schedule*>(worker->data) : nullptr;
}

const void* workerInterfaceFor(const char* uri, const LV2_Worker_Interface& worker)
{
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

EngineStream::EngineStream(double sampleRate, int channels, const LV2_Worker_Schedule* worker)
    : sampleRate_(sampleRate)
    , channels_(channels)
    , worker_(worker)
    , live_(freshStream())
{ }

EngineStream::~EngineStream()
{
    delete built_.load();
    delete retiring_.load();
}

void EngineStream::connect(Control control, void* data)
{
    controls_[control] = static_cast<float*>(data);
}

Controls EngineStream::controls() const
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

std::unique_ptr<LiveVocoder> EngineStream::freshStream() const
{
    const Controls now = controls();
    auto voice = std::make_unique<Voice>(shapeFor(now, sampleRate_), sampleRate_, channels_, shapingFor(now));
    return std::make_unique<LiveVocoder>(sampleRate_, channels_, std::move(voice));
}

void EngineStream::activate()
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
void EngineStream::forgetWorkInFlight()
{
    building_ = false;
    failed_.reset();
    delete retiring_.exchange(nullptr, std::memory_order_acq_rel);
    retireScheduled_ = false;
}

bool EngineStream::schedule(const Request& request)
{
    return worker_->schedule_work(worker_->handle, sizeof request, &request) == LV2_WORKER_SUCCESS;
}

// The build asked for last, once the worker has finished it: its voice fades
// in, or, when it could not be built, its shape is not asked for again.
void EngineStream::takeFinishedBuild()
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
void EngineStream::askForNewShape()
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

void EngineStream::retireOldVoice()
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

LiveVocoder& EngineStream::beginRun()
{
    if (controls_[Level])
        live_->setLevel(*controls_[Level]);
    // The shaping needs no new engine: every voice takes it as it runs.
    live_->setShaping(shapingFor(controls()));
    if (worker_) {
        takeFinishedBuild();
        askForNewShape();
    }
    return *live_;
}

void EngineStream::endRun()
{
    if (worker_)
        retireOldVoice();
    if (controls_[Latency])
        *controls_[Latency] = float(live_->latency());
}

LV2_Worker_Status EngineStream::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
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

LV2_Worker_Status EngineStream::deliver(std::uint32_t, const void*)
{
    takeFinishedBuild();
    return LV2_WORKER_SUCCESS;
}

} // namespace tessaphon::lv2
