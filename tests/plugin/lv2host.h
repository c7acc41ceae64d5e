#pragma once

#include "tests/plugin/lv2library.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small LV2 host for the plugin tests. The bundle is found with lilv in the
// build tree (PLUGIN_BUNDLE_DIR), never an installed one; its ports are
// looked up by symbol, as hosts do, and every control starts at the default
// the bundle gives.
namespace lv2host {

inline const char* const kStereoUri = "https://tessaphon.example/plugins/vocoder";
inline const char* const kMonoUri = "https://tessaphon.example/plugins/vocoder-mono";
inline const char* const kSynthUri = "https://tessaphon.example/plugins/vocoder-synth";

// The bundle in the build tree, read once.
const Library& theBundle();

using Channels = std::vector<std::vector<float>>;

// A MIDI message for a plugin's MIDI input, at a frame counted from the
// first run().
struct MidiEvent {
    std::size_t frame;
    std::vector<std::uint8_t> bytes;
};

enum class Worker {
    None, // no worker feature, as in lv2file, lv2apply and lv2bench
    Immediate, // the work, and its response, within schedule_work(), as when rendering offline
    AfterRun, // the work done and delivered after each run(), before the next
    Thread, // the work done on a thread of its own, its responses delivered after the next run(), as jalv
            // does
};

class Plugin {
public:
    Plugin(const char* uri, double sampleRate, Worker worker);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    int carrierChannels() const;
    int outputChannels() const { return int(outputPorts_.size()); }
    void set(const std::string& symbol, float value);
    std::uint32_t latency() const { return std::uint32_t(latency_); }

    // The first run() activates the plugin, after the controls set before it.
    void activate();
    // What becomes of the worker's jobs not yet started when the plugin is
    // deactivated: a host may drop them, with the responses not yet
    // delivered, or keep them, to be done after the next activation.
    enum class Jobs { Dropped, Kept };
    void deactivate(Jobs jobs = Jobs::Dropped);

    // Answers a host may give at any time: the next `count` calls of
    // schedule_work() or respond() are refused for lack of room, or the next
    // `count` jobs find no memory (only where allocations::canRefuse()).
    void refuseSchedules(int count);
    void refuseResponses(int count);
    void failJobs(int count);
    // How many times the plugin has called schedule_work() so far.
    int schedulesAsked();
    // With Worker::Thread: jobs asked for wait until released.
    void holdJobs();
    void releaseJobs();

    // Played into the plugin's MIDI input (for the instrument), each at its
    // frame, in the order given: events at frames already run are dropped.
    void play(std::vector<MidiEvent> events);
    // The modulator goes to the instrument's side-chain input instead of its
    // main one.
    void voiceOnSideChain() { modulatorPort_ = sideChainPort_; }

    // One run() over buffers of the caller's; the outputs may be the inputs,
    // and any buffer may be null (the port is left unconnected). With
    // Worker::AfterRun, the work asked for is done and delivered after it,
    // before this returns; with Worker::Thread, the responses that have
    // arrived are.
    void run(const float* modulator, const float* const* carrier, float* const* output, std::uint32_t frames);

    // Runs whole signals through in blocks whose sizes cycle through
    // `blockSizes`, calling `beforeBlock(firstFrame)` before each, and
    // returns the output channels.
    template <typename BeforeBlock>
    Channels process(const std::vector<float>& modulator, const Channels& carrier,
        const std::vector<std::uint32_t>& blockSizes, BeforeBlock beforeBlock);
    Channels process(const std::vector<float>& modulator, const Channels& carrier,
        const std::vector<std::uint32_t>& blockSizes);

private:
    // Worker messages, with room made for them before any run(): a build
    // request carries the shaping, eight doubles, beside the chunk settings.
    struct Message {
        std::uint32_t size = 0;
        std::array<char, 128> bytes {};
    };
    class Messages {
    public:
        bool push(std::uint32_t size, const void* data);
        bool pop(Message& message);
        void clear() { count_ = 0; }
        bool empty() const { return count_ == 0; }

    private:
        std::array<Message, 8> slots_ {};
        std::size_t first_ = 0;
        std::size_t count_ = 0;
    };

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri);
    void fillMidi(std::uint32_t frames);

    static LV2_Worker_Status scheduleWork(
        LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    static bool refuse(int& count);
    void doWork(const Message& request);
    void deliverResponses();
    void workOnThread();

    const Worker workerMode_;
    const Description& description_;
    const LV2_Descriptor* const descriptor_;
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* workerInterface_ = nullptr;
    LV2_Worker_Schedule schedule_ {};
    LV2_Feature scheduleFeature_ {};
    std::map<std::string, LV2_URID> urids_;
    LV2_URID_Map map_ {};
    LV2_Feature mapFeature_ {};

    std::uint32_t modulatorPort_ = 0;
    std::uint32_t sideChainPort_ = 0;
    // The MIDI input's sequence, room for a block's events made up front;
    // the events to come, from next_ on; the frames run so far.
    std::vector<std::uint64_t> midiBuffer_ = std::vector<std::uint64_t>(4096);
    std::vector<MidiEvent> midi_;
    std::size_t nextMidi_ = 0;
    std::size_t framesRun_ = 0;
    std::vector<std::uint32_t> carrierPorts_;
    std::vector<std::uint32_t> outputPorts_;
    std::vector<float> controls_; // by port index; audio ports' entries unused
    float latency_ = 0.0f;
    bool active_ = false;

    // Shared with the worker thread, under lock_.
    std::mutex lock_;
    std::condition_variable jobsChanged_;
    Messages requests_;
    Messages responses_;
    int schedulesAsked_ = 0;
    int schedulesToRefuse_ = 0;
    int responsesToRefuse_ = 0;
    int jobsToFail_ = 0;
    bool held_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

template <typename BeforeBlock>
Channels Plugin::process(const std::vector<float>& modulator, const Channels& carrier,
    const std::vector<std::uint32_t>& blockSizes, BeforeBlock beforeBlock)
{
    Channels output(outputPorts_.size(), std::vector<float>(modulator.size()));
    std::vector<const float*> in(carrier.size());
    std::vector<float*> out(outputPorts_.size());
    std::size_t block = 0;
    for (std::size_t done = 0; done < modulator.size(); ++block) {
        beforeBlock(done);
        const auto frames = std::uint32_t(
            std::min<std::size_t>(blockSizes[block % blockSizes.size()], modulator.size() - done));
        for (std::size_t c = 0; c < carrier.size(); ++c)
            in[c] = carrier[c].data() + done;
        for (std::size_t c = 0; c < output.size(); ++c)
            out[c] = output[c].data() + done;
        run(modulator.data() + done, in.data(), out.data(), frames);
        done += frames;
    }
    return output;
}

} // namespace lv2host
