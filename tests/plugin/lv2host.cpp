/*
 * Hosts one LV2 instance for the tests. The constructor looks the plugin up in the bundle and
 * sorts its audio ports into modulator, side-chain, carrier and output lists. It points every
 * control port at an entry of controls_ and the latency port at latency_, then instantiates the
 * plugin with the URID map and, unless Worker::None, the worker schedule feature. run() connects
 * the caller's buffers, fills the MIDI sequence for the block and runs the plugin. Worker requests
 * and responses pass through two fixed ring buffers under lock_, drained after run(), inside
 * schedule_work() or on a thread of their own, and the refuse and fail counters make chosen steps
 * fail.
 */
#include "tests/plugin/lv2host.h"

#include "tests/support/allocationcount.h"

#include <cmath>
#include <cstring>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <stdexcept>

namespace lv2host {

const Library& theBundle()
{
    // A function-local static is built on the first call, and C++ runs that initialization once
    // even when several threads call at the same time, so lilv reads the bundle once for every
    // Plugin.
    static const Library bundle(PLUGIN_BUNDLE_DIR);
    return bundle;
}

bool Plugin::Messages::push(std::uint32_t size, const void* data)
{
    // A full buffer (eight slots) or data longer than a slot's 128 bytes drops the message and
    // returns false, which scheduleWork() and respond() report as LV2_WORKER_ERR_NO_SPACE.
    if (count_ == slots_.size() || size > slots_[0].bytes.size())
        return false;
    // The slot after the last one in use, wrapping around: with first_ 6 and count_ 3 the message
    // goes to slot (6 + 3) % 8 = 1.
    Message& slot = slots_[(first_ + count_++) % slots_.size()];
    slot.size = size;
    std::memcpy(slot.bytes.data(), data, size);
    return true;
}

bool Plugin::Messages::pop(Message& message)
{
    if (count_ == 0)
        return false;
    message = slots_[first_];
    first_ = (first_ + 1) % slots_.size();
    --count_;
    return true;
}

Plugin::Plugin(const char* uri, double sampleRate, Worker worker)
    : workerMode_(worker)
    , description_(theBundle().describe(uri))
    , descriptor_(description_.descriptor)
{
    for (const Port& port : description_.ports) {
        // One entry per port, in port order, so a port's index is also its position in controls_;
        // ports that are not controls hold NaN.
        controls_.push_back(port.kind == Port::Kind::Control ? port.defaultValue : NAN);
        if (port.kind != Port::Kind::Audio)
            continue;
        // Audio inputs are told apart by symbol: "modulator" or "voice" is the modulator,
        // "voice_sidechain" the side-chain, and any other input a carrier channel; outputs keep
        // the order the ports are listed in.
        if (!port.input)
            outputPorts_.push_back(port.index);
        else if (port.symbol == "modulator" || port.symbol == "voice")
            modulatorPort_ = port.index;
        else if (port.symbol == "voice_sidechain")
            sideChainPort_ = port.index;
        else
            carrierPorts_.push_back(port.index);
    }
    // The feature structs are members rather than locals because the plugin may keep the pointers
    // it is given; each carries `this` as its handle so the static callbacks can find this Plugin.
    schedule_ = { this, scheduleWork };
    scheduleFeature_ = { LV2_WORKER__schedule, &schedule_ };
    map_ = { this, map };
    mapFeature_ = { LV2_URID__map, &map_ };
    // Feature lists end with a null pointer; with Worker::None only the URID map is offered, so
    // the plugin sees no schedule feature.
    const LV2_Feature* withWorker[] = { &mapFeature_, &scheduleFeature_, nullptr };
    const LV2_Feature* without[] = { &mapFeature_, nullptr };
    handle_ = descriptor_->instantiate(descriptor_, sampleRate, description_.bundlePath.c_str(),
        worker == Worker::None ? without : withWorker);
    if (!handle_)
        throw std::runtime_error("the plugin refused to be instantiated");
    if (descriptor_->extension_data)
        workerInterface_
            = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
    // controls_ is never resized after the first loop, so these pointers stay valid and set() only
    // has to write the float that the plugin reads on its next run(); the port marked
    // reportsLatency writes into latency_ instead.
    for (const Port& port : description_.ports)
        if (port.kind == Port::Kind::Control)
            descriptor_->connect_port(
                handle_, port.index, port.reportsLatency ? &latency_ : &controls_[port.index]);
    for (const Port& port : description_.ports)
        if (port.kind == Port::Kind::Atom && port.input)
            descriptor_->connect_port(handle_, port.index, midiBuffer_.data());
    // Writes an empty but well-formed sequence, so a run() before any play() finds a proper atom
    // in the buffer.
    fillMidi(0);
    // The thread starts last, once handle_, the features and workerInterface_ are in place,
    // because it may call doWork() right away.
    if (worker == Worker::Thread)
        worker_ = std::thread(&Plugin::workOnThread, this);
}

// Every URI the plugin asks for gets a number of its own, from 1.
LV2_URID Plugin::map(LV2_URID_Map_Handle handle, const char* uri)
{
    auto& urids = static_cast<Plugin*>(handle)->urids_;
    // emplace leaves an existing entry alone and returns it: the first URI mapped gets 1, the next
    // new one 2, and asking for the first again gives 1 again.
    return urids.emplace(uri, LV2_URID(urids.size() + 1)).first->second;
}

void Plugin::play(std::vector<MidiEvent> events)
{
    midi_ = std::move(events);
    nextMidi_ = 0;
}

// The events that fall within the next `frames`, timed from the block's start.
void Plugin::fillMidi(std::uint32_t frames)
{
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(midiBuffer_.data());
    sequence->atom.type = map(this, LV2_ATOM__Sequence);
    lv2_atom_sequence_clear(sequence);
    sequence->body.unit = 0;
    sequence->body.pad = 0;
    // The room after the atom header is 4096 words of 8 bytes, less the 8-byte LV2_Atom, which
    // leaves 32760 bytes.
    const auto capacity = std::uint32_t(midiBuffer_.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
    while (nextMidi_ < midi_.size() && midi_[nextMidi_].frame < framesRun_)
        ++nextMidi_;
    // Takes the events whose frame lies in [framesRun_, framesRun_ + frames): with 1000 frames run
    // and a block of 256, an event at frame 1100 goes in at time 100, and one at 1256 waits for
    // the next block.
    for (; nextMidi_ < midi_.size() && midi_[nextMidi_].frame < framesRun_ + frames; ++nextMidi_) {
        const MidiEvent& event = midi_[nextMidi_];
        alignas(LV2_Atom_Event) std::uint8_t bytes[sizeof(LV2_Atom_Event) + 16] = {};
        auto* atom = reinterpret_cast<LV2_Atom_Event*>(bytes);
        atom->time.frames = std::int64_t(event.frame - framesRun_);
        atom->body.type = map(this, LV2_MIDI__MidiEvent);
        atom->body.size = std::uint32_t(event.bytes.size());
        std::memcpy(bytes + sizeof(LV2_Atom_Event), event.bytes.data(),
            std::min<std::size_t>(16, event.bytes.size()));
        // The append returns null when the event does not fit within `capacity`.
        if (!lv2_atom_sequence_append_event(sequence, capacity, atom))
            throw std::runtime_error("too many MIDI events for one block");
    }
}

Plugin::~Plugin()
{
    // The default Jobs::Dropped empties both queues first, so a worker thread woken below finds
    // nothing left to do.
    deactivate();
    if (worker_.joinable()) {
        {
            const std::lock_guard guard(lock_);
            // stopping_ is set under the lock that the wait predicate reads, so the notify cannot
            // fall between the thread's check and its sleep.
            stopping_ = true;
        }
        jobsChanged_.notify_all();
        // The thread is joined before cleanup(), so no work() call can still be running on the
        // instance when it is freed.
        worker_.join();
    }
    descriptor_->cleanup(handle_);
}

int Plugin::carrierChannels() const
{
    return int(carrierPorts_.size());
}

void Plugin::set(const std::string& symbol, float value)
{
    controls_[description_.port(symbol).index] = value;
}

void Plugin::activate()
{
    // Every run() calls this, but the plugin's own activate runs only on the change from inactive
    // to active.
    if (!active_ && descriptor_->activate)
        descriptor_->activate(handle_);
    active_ = true;
}

void Plugin::deactivate(Jobs jobs)
{
    if (active_ && descriptor_->deactivate)
        descriptor_->deactivate(handle_);
    active_ = false;
    // With Jobs::Kept, queued requests and undelivered responses stay to be handled after the next
    // activation.
    if (jobs == Jobs::Kept)
        return;
    const std::lock_guard guard(lock_);
    requests_.clear();
    responses_.clear();
}

void Plugin::refuseSchedules(int count)
{
    const std::lock_guard guard(lock_);
    schedulesToRefuse_ = count;
}

void Plugin::refuseResponses(int count)
{
    const std::lock_guard guard(lock_);
    responsesToRefuse_ = count;
}

void Plugin::failJobs(int count)
{
    const std::lock_guard guard(lock_);
    jobsToFail_ = count;
}

int Plugin::schedulesAsked()
{
    const std::lock_guard guard(lock_);
    return schedulesAsked_;
}

void Plugin::holdJobs()
{
    const std::lock_guard guard(lock_);
    held_ = true;
}

void Plugin::releaseJobs()
{
    {
        const std::lock_guard guard(lock_);
        held_ = false;
    }
    jobsChanged_.notify_all();
}

void Plugin::run(
    const float* modulator, const float* const* carrier, float* const* output, std::uint32_t frames)
{
    activate();
    // Ports are reconnected every block because the caller's buffers move from block to block; a
    // null pointer leaves that port unconnected.
    descriptor_->connect_port(handle_, modulatorPort_, const_cast<float*>(modulator));
    for (std::size_t c = 0; c < carrierPorts_.size(); ++c)
        descriptor_->connect_port(handle_, carrierPorts_[c], const_cast<float*>(carrier[c]));
    for (std::size_t c = 0; c < outputPorts_.size(); ++c)
        descriptor_->connect_port(handle_, outputPorts_[c], output[c]);
    fillMidi(frames);
    {
        // Only the plugin's run() is inside the real-time scope; connecting ports and filling MIDI
        // stay outside it.
        const allocations::RealTimeScope audioThread;
        descriptor_->run(handle_, frames);
    }
    framesRun_ += frames;
    // With Worker::AfterRun, the requests made during this run() are worked on the calling thread
    // and their responses delivered before run() returns.
    if (workerMode_ == Worker::AfterRun) {
        Message message;
        while (requests_.pop(message))
            doWork(message);
    }
    if (workerMode_ == Worker::AfterRun || workerMode_ == Worker::Thread)
        deliverResponses();
}

bool Plugin::refuse(int& count)
{
    // Counts down a budget: with count 3, the next three calls return true and leave it at 0, and
    // every later call returns false.
    if (count == 0)
        return false;
    --count;
    return true;
}

LV2_Worker_Status Plugin::scheduleWork(
    LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
{
    auto* plugin = static_cast<Plugin*>(handle);
    {
        const std::lock_guard guard(plugin->lock_);
        // Counted before any refusal, so schedulesAsked() includes refused calls.
        ++plugin->schedulesAsked_;
        if (refuse(plugin->schedulesToRefuse_))
            return LV2_WORKER_ERR_NO_SPACE;
        if (plugin->workerMode_ != Worker::Immediate) {
            if (!plugin->requests_.push(size, data))
                return LV2_WORKER_ERR_NO_SPACE;
            plugin->jobsChanged_.notify_all();
            return LV2_WORKER_SUCCESS;
        }
    }
    // In Immediate mode the request is copied and done at once, after lock_ is released, because
    // doWork() and deliverResponses() take the lock themselves.
    Message request;
    if (size > request.bytes.size())
        return LV2_WORKER_ERR_NO_SPACE;
    request.size = size;
    std::memcpy(request.bytes.data(), data, size);
    {
        const allocations::NotRealTime offline;
        plugin->doWork(request);
    }
    // Responses are delivered before schedule_work() returns, so the plugin has its answer within
    // the same call.
    plugin->deliverResponses();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Plugin::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    auto* plugin = static_cast<Plugin*>(handle);
    const std::lock_guard guard(plugin->lock_);
    if (refuse(plugin->responsesToRefuse_) || !plugin->responses_.push(size, data))
        return LV2_WORKER_ERR_NO_SPACE;
    return LV2_WORKER_SUCCESS;
}

void Plugin::doWork(const Message& request)
{
    bool fail = false;
    {
        const std::lock_guard guard(lock_);
        // Only the budget is read under lock_; the work runs without it, because respond() takes
        // lock_ and a std::mutex cannot be locked twice by one thread.
        fail = refuse(jobsToFail_);
    }
    if (!fail) {
        workerInterface_->work(handle_, respond, this, request.size, request.bytes.data());
        return;
    }
    // The job runs with allocations::Refused in scope; this is how failJobs() makes a job find no
    // memory.
    const allocations::Refused outOfMemory;
    workerInterface_->work(handle_, respond, this, request.size, request.bytes.data());
}

// On the audio thread, after run(), as live hosts deliver them.
void Plugin::deliverResponses()
{
    const allocations::RealTimeScope audioThread;
    Message response;
    for (;;) {
        {
            // The lock is held only for each pop, never while the plugin handles a response.
            const std::lock_guard guard(lock_);
            if (!responses_.pop(response))
                break;
        }
        workerInterface_->work_response(handle_, response.size, response.bytes.data());
    }
    if (workerInterface_->end_run)
        workerInterface_->end_run(handle_);
}

void Plugin::workOnThread()
{
    std::unique_lock guard(lock_);
    for (;;) {
        // Sleeps until told to stop, or until a request is queued while jobs are not held; the
        // predicate also covers spurious wakeups.
        jobsChanged_.wait(guard, [this] { return stopping_ || (!held_ && !requests_.empty()); });
        Message request;
        if (stopping_ || !requests_.pop(request))
            return;
        // Unlocked while working, so that run(), scheduleWork() and respond() are not blocked
        // behind a long job.
        guard.unlock();
        doWork(request);
        guard.lock();
    }
}

Channels Plugin::process(const std::vector<float>& modulator, const Channels& carrier,
    const std::vector<std::uint32_t>& blockSizes)
{
    return process(modulator, carrier, blockSizes, [](std::size_t) {});
}

} // namespace lv2host
