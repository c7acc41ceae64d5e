#pragma once

// What every plugin of the bundle does around its live vocoder: the engine's
// controls read from their ports, new engines built by the host's worker
// thread when the chunk settings change and old ones destroyed there, the
// level and shaping taken in run() itself, and the latency reported.

#include "engine/livevocoder.h"
#include "plugin/ports.h"

#include <atomic>
#include <cstdint>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>
#include <memory>
#include <optional>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tessaphon::lv2 {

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

// The feature of that URI among the host's, or null. (lv2file passes a
// feature without a URI among the others.)
const LV2_Feature* feature(const LV2_Feature* const* features, const char* uri);

// The host's worker, or null when it offers none.
const LV2_Worker_Schedule* workerOf(const LV2_Feature* const* features);

// What run() asks the worker to do. A build carries the number of the request
// it answers, so that an answer to an older one is known for what it is, and
// the shaping in force when it was asked for, which the new voice starts
// from (run() hands it any later change when it takes the voice in).
struct Request {
    enum class Job : std::uint32_t { Build, Retire } job;
    std::uint32_t ticket;
    vocoder::live::Shape shape;
    vocoder::Shaping shaping;
};

class EngineStream {
public:
    EngineStream(double sampleRate, int channels, const LV2_Worker_Schedule* worker);
    ~EngineStream();
    EngineStream(const EngineStream&) = delete;
    EngineStream& operator=(const EngineStream&) = delete;

    // The port of one of the engine's controls (ports.h).
    void connect(Control control, void* data);

    // A new stream from the controls as they are now. Without a worker, this
    // is the only time the engine settings are taken.
    void activate();

    // Around the stream's process() calls in run(): the level, the shaping
    // and a finished build taken, and a new one asked for, before; the voice
    // that faded out handed to the worker and the latency told, after.
    vocoder::live::LiveVocoder& beginRun();
    void endRun();

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
        std::uint32_t size, const void* data);
    LV2_Worker_Status deliver(std::uint32_t size, const void* data);

private:
    vocoder::live::Controls controls() const;
    std::unique_ptr<vocoder::live::LiveVocoder> freshStream() const;
    bool schedule(const Request& request);
    void takeFinishedBuild();
    void askForNewShape();
    void retireOldVoice();
    void forgetWorkInFlight();

    const double sampleRate_;
    const int channels_;
    const LV2_Worker_Schedule* const worker_;
    float* controls_[ControlCount] = {};

    std::unique_ptr<vocoder::live::LiveVocoder> live_;

    // Handed between the worker and run() without a lock. The worker leaves
    // the voice it built in built_ (null when the build failed), then the
    // build's ticket in finished_; run() looks for it there itself, so that a
    // response the host refuses loses nothing. The worker runs one job at a
    // time, as every host's does, so an older build always finishes first.
    std::atomic<vocoder::live::Voice*> built_ { nullptr };
    std::atomic<std::uint32_t> finished_ { 0 };
    // The voice last faded out, waiting for the worker to destroy it.
    std::atomic<vocoder::live::Voice*> retiring_ { nullptr };
    // run()'s own: the ticket of the last build asked for, and whether its
    // voice is still awaited; a retirement handed to the worker; the shape
    // whose build failed, not asked for again until the controls move on.
    std::uint32_t asked_ = 0;
    bool building_ = false;
    vocoder::live::Shape askedShape_;
    bool retireScheduled_ = false;
    std::optional<vocoder::live::Shape> failed_;
};

// The LV2 entry points of a plugin whose instance is of type Instance, made
// by instantiate(sampleRate, features) and having connect(), activate(),
// run(), work() and deliver().
template <typename Instance> struct Entry {
    static Instance* of(LV2_Handle handle) { return static_cast<Instance*>(handle); }
    static LV2_Handle instantiate(
        const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
    {
        if (!(sampleRate >= kLowestRate && sampleRate <= kHighestRate))
            return nullptr;
        try {
            return new Instance(sampleRate, features);
        } catch (...) {
            return nullptr;
        }
    }
    static void connectPort(LV2_Handle instance, std::uint32_t port, void* data)
    {
        of(instance)->connect(port, data);
    }
    static void activate(LV2_Handle instance) { of(instance)->activate(); }
    static void run(LV2_Handle instance, std::uint32_t frames) { of(instance)->run(frames); }
    static void cleanup(LV2_Handle instance) { delete of(instance); }
    static LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
        LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
    {
        return of(instance)->work(respond, handle, size, data);
    }
    static LV2_Worker_Status workResponse(LV2_Handle instance, std::uint32_t size, const void* data)
    {
        return of(instance)->deliver(size, data);
    }
    static const void* extensionData(const char* uri);
    static constexpr LV2_Descriptor descriptor(const char* uri)
    {
        return { uri, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData };
    }
};

const void* workerInterfaceFor(const char* uri, const LV2_Worker_Interface& worker);

template <typename Instance> const void* Entry<Instance>::extensionData(const char* uri)
{
    static const LV2_Worker_Interface worker { work, workResponse, nullptr };
    return workerInterfaceFor(uri, worker);
}

} // namespace tessaphon::lv2
