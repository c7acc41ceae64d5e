#include "lv2host.h"

#include "allocationcount.h"

#include <cmath>
#include <cstring>
#include <lilv/lilv.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace lv2host {

struct Plugin::Description {
    const LV2_Descriptor* descriptor = nullptr;
    std::string bundlePath;
    std::map<std::string, std::uint32_t> portBySymbol;
    std::vector<float> defaults; // by port index; NaN for ports that are not controls
    std::uint32_t modulator = 0;
    std::vector<std::uint32_t> carrier;
    std::vector<std::uint32_t> output;
    std::uint32_t latency = 0;
};

namespace {

// lilv's world is not made for several threads: it is read once, and the
// plugins are then made through their descriptors directly, from any thread.
class Bundle {
public:
    Bundle();
    ~Bundle();
    const Plugin::Description& describe(const char* uri) const;

private:
    Plugin::Description describe(const LilvPlugin* plugin);

    LilvWorld* world_;
    std::vector<LilvInstance*> keepers_; // keep the library loaded
    std::map<std::string, Plugin::Description> plugins_;
};

Bundle::Bundle()
    : world_(lilv_world_new())
{
    LilvNode* bundleUri = lilv_new_file_uri(world_, nullptr, PLUGIN_BUNDLE_DIR "/");
    lilv_world_load_specifications(world_);
    lilv_world_load_bundle(world_, bundleUri);
    lilv_node_free(bundleUri);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world_);
    LILV_FOREACH(plugins, i, plugins)
    {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        plugins_[lilv_node_as_uri(lilv_plugin_get_uri(plugin))] = describe(plugin);
    }
}

Bundle::~Bundle()
{
    for (LilvInstance* keeper : keepers_)
        lilv_instance_free(keeper);
    lilv_world_free(world_);
}

Plugin::Description Bundle::describe(const LilvPlugin* plugin)
{
    Plugin::Description d;
    LilvInstance* keeper = lilv_plugin_instantiate(plugin, 44100.0, nullptr);
    if (!keeper)
        throw std::runtime_error("the plugin cannot be instantiated");
    keepers_.push_back(keeper);
    d.descriptor = lilv_instance_get_descriptor(keeper);
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    d.bundlePath = path;
    lilv_free(path);

    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    d.defaults.assign(count, NAN);
    std::vector<float> minimum(count), maximum(count);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), d.defaults.data());
    LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
    LilvNode* reportsLatency = lilv_new_uri(world_, LV2_CORE__reportsLatency);
    for (std::uint32_t index = 0; index < count; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        d.portBySymbol[symbol] = index;
        if (lilv_port_has_property(plugin, port, reportsLatency))
            d.latency = index;
        if (!lilv_port_is_a(plugin, port, audio))
            continue;
        if (!lilv_port_is_a(plugin, port, input))
            d.output.push_back(index);
        else if (symbol == "modulator")
            d.modulator = index;
        else
            d.carrier.push_back(index);
    }
    lilv_node_free(reportsLatency);
    lilv_node_free(input);
    lilv_node_free(audio);
    return d;
}

const Plugin::Description& Bundle::describe(const char* uri) const
{
    const auto found = plugins_.find(uri);
    if (found == plugins_.end())
        throw std::runtime_error(std::string("the bundle in the build tree lacks ") + uri);
    return found->second;
}

const Bundle& theBundle()
{
    static const Bundle bundle;
    return bundle;
}

} // namespace

bool Plugin::Messages::push(std::uint32_t size, const void* data)
{
    if (count_ == slots_.size() || size > slots_[0].bytes.size())
        return false;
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
    , controls_(description_.defaults)
{
    descriptor_ = description_.descriptor;
    schedule_ = { this, scheduleWork };
    scheduleFeature_ = { LV2_WORKER__schedule, &schedule_ };
    const LV2_Feature* withWorker[] = { &scheduleFeature_, nullptr };
    const LV2_Feature* without[] = { nullptr };
    handle_ = descriptor_->instantiate(descriptor_, sampleRate, description_.bundlePath.c_str(),
        worker == Worker::None ? without : withWorker);
    if (!handle_)
        throw std::runtime_error("the plugin refused to be instantiated");
    if (descriptor_->extension_data)
        workerInterface_
            = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
    for (std::uint32_t index = 0; index < controls_.size(); ++index)
        if (!std::isnan(controls_[index]))
            descriptor_->connect_port(handle_, index, &controls_[index]);
    descriptor_->connect_port(handle_, description_.latency, &latency_);
}

Plugin::~Plugin()
{
    deactivate();
    descriptor_->cleanup(handle_);
}

int Plugin::carrierChannels() const
{
    return int(description_.carrier.size());
}

void Plugin::set(const std::string& symbol, float value)
{
    const auto found = description_.portBySymbol.find(symbol);
    if (found == description_.portBySymbol.end())
        throw std::runtime_error("no port " + symbol);
    controls_[found->second] = value;
}

void Plugin::activate()
{
    if (!active_ && descriptor_->activate)
        descriptor_->activate(handle_);
    active_ = true;
}

void Plugin::deactivate()
{
    if (active_ && descriptor_->deactivate)
        descriptor_->deactivate(handle_);
    active_ = false;
}

void Plugin::run(
    const float* modulator, const float* const* carrier, float* const* output, std::uint32_t frames)
{
    activate();
    descriptor_->connect_port(handle_, description_.modulator, const_cast<float*>(modulator));
    for (std::size_t c = 0; c < description_.carrier.size(); ++c) {
        descriptor_->connect_port(handle_, description_.carrier[c], const_cast<float*>(carrier[c]));
        descriptor_->connect_port(handle_, description_.output[c], output[c]);
    }
    {
        const allocations::RealTimeScope audioThread;
        descriptor_->run(handle_, frames);
    }
    if (workerMode_ != Worker::AfterRun)
        return;
    Message message;
    while (requests_.pop(message))
        doWork(message);
    const allocations::RealTimeScope audioThread;
    while (responses_.pop(message))
        deliver(message);
    if (workerInterface_->end_run)
        workerInterface_->end_run(handle_);
}

LV2_Worker_Status Plugin::scheduleWork(
    LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
{
    auto* plugin = static_cast<Plugin*>(handle);
    if (plugin->workerMode_ == Worker::AfterRun)
        return plugin->requests_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    Message request;
    if (size > request.bytes.size())
        return LV2_WORKER_ERR_NO_SPACE;
    request.size = size;
    std::memcpy(request.bytes.data(), data, size);
    {
        const allocations::NotRealTime offline;
        plugin->doWork(request);
    }
    Message response;
    while (plugin->responses_.pop(response))
        plugin->deliver(response);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Plugin::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    return static_cast<Plugin*>(handle)->responses_.push(size, data) ? LV2_WORKER_SUCCESS
                                                                     : LV2_WORKER_ERR_NO_SPACE;
}

void Plugin::doWork(const Message& request)
{
    workerInterface_->work(handle_, respond, this, request.size, request.bytes.data());
}

void Plugin::deliver(const Message& response)
{
    workerInterface_->work_response(handle_, response.size, response.bytes.data());
}

Channels Plugin::process(const std::vector<float>& modulator, const Channels& carrier,
    const std::vector<std::uint32_t>& blockSizes)
{
    return process(modulator, carrier, blockSizes, [](std::size_t) {});
}

} // namespace lv2host
