/*
 * Reads LV2 plugin descriptions with lilv once, at construction. Each plugin's ports, with their
 * kinds, ranges and defaults, and its presets, each loaded from its own file, are copied into
 * Description values keyed by URI. lilv's world is freed before the constructor returns. Only each
 * plugin's library path is kept in Loaded, and describe() opens that library with dlopen on its
 * first request and caches the descriptor in the Description under Loaded's mutex. The opened
 * libraries stay loaded until the Library is destroyed.
 */
#include "tests/plugin/lv2library.h"

#include <cmath>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <mutex>
#include <stdexcept>

namespace lv2host {

const Port& Description::port(const std::string& symbol) const
{
    // A linear search in port order; the first port with the symbol is returned.
    for (const Port& port : ports)
        if (port.symbol == symbol)
            return port;
    throw std::runtime_error(uri + " has no port " + symbol);
}

// A plugin's library is opened when the plugin is first asked for, and stays
// open as long as the descriptors taken from it are used.
struct Library::Loaded {
    ~Loaded()
    {
        // The libraries are closed only here, with the Library, so every descriptor and function
        // pointer taken from them stays valid for the Library's whole life.
        for (void* library : libraries)
            dlclose(library);
    }
    std::mutex lock;
    std::map<std::string, std::string> libraryByUri;
    std::map<std::string, void*> byPath;
    std::vector<void*> libraries;

    const LV2_Descriptor* descriptor(const std::string& libraryPath, const std::string& uri);
};

const LV2_Descriptor* Library::Loaded::descriptor(const std::string& libraryPath, const std::string& uri)
{
    if (libraryPath.empty())
        throw std::runtime_error(uri + " names no library that can be found");
    // operator[] inserts a null entry for a new path, and the reference stores the dlopen result
    // in place, so each library is opened once however many of its plugins are asked for.
    void*& library = byPath[libraryPath];
    if (!library) {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's
        // text rather than at a later call; RTLD_LOCAL keeps the plugin's symbols out of the
        // global namespace.
        library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A failed open leaves the entry null, so a later request for that path tries again.
        if (!library)
            throw std::runtime_error(std::string("cannot load ") + libraryPath + ": " + dlerror());
        libraries.push_back(library);
    }
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    if (!entry)
        throw std::runtime_error(libraryPath + " has no lv2_descriptor");
    // The entry point is asked for descriptors by index until it returns null, and the one whose
    // URI matches is returned.
    for (std::uint32_t index = 0; const LV2_Descriptor* descriptor = entry(index); ++index)
        if (uri == descriptor->URI)
            return descriptor;
    throw std::runtime_error(libraryPath + " does not offer " + uri);
}

namespace {

// Empty for a node lilv could not make (a bundle on a relative LV2_PATH).
std::string pathOf(const LilvNode* fileUri)
{
    if (!fileUri)
        return {};
    // lilv_file_uri_parse allocates the path it returns, which is copied into a std::string and
    // then freed with lilv_free.
    char* parsed = lilv_file_uri_parse(lilv_node_as_uri(fileUri), nullptr);
    std::string path = parsed;
    lilv_free(parsed);
    return path;
}

Port::Kind kindOf(const LilvPlugin* plugin, const LilvPort* port, LilvWorld* world)
{
    // Checked in this order; a port that is none of the three is Other.
    const std::pair<const char*, Port::Kind> kinds[] = {
        { LV2_CORE__AudioPort, Port::Kind::Audio },
        { LV2_CORE__ControlPort, Port::Kind::Control },
        { LV2_ATOM__AtomPort, Port::Kind::Atom },
    };
    for (const auto& [uri, kind] : kinds) {
        LilvNode* node = lilv_new_uri(world, uri);
        const bool is = lilv_port_is_a(plugin, port, node);
        lilv_node_free(node);
        if (is)
            return kind;
    }
    return Port::Kind::Other;
}

std::vector<Port> portsOf(const LilvPlugin* plugin, LilvWorld* world)
{
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(count), minimum(count), maximum(count);
    // One lilv call fills all three arrays, indexed by port.
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* reportsLatency = lilv_new_uri(world, LV2_CORE__reportsLatency);
    std::vector<Port> ports;
    for (std::uint32_t index = 0; index < count; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        // The braces follow Port's field order: index, symbol, kind, input, reportsLatency,
        // default, minimum, maximum.
        ports.push_back(
            { index, lilv_node_as_string(lilv_port_get_symbol(plugin, port)), kindOf(plugin, port, world),
                lilv_port_is_a(plugin, port, input), lilv_port_has_property(plugin, port, reportsLatency),
                defaults[index], minimum[index], maximum[index] });
    }
    lilv_node_free(reportsLatency);
    lilv_node_free(input);
    return ports;
}

// The node's text, or empty when there is none.
std::string stringOf(LilvNode* node)
{
    // Takes ownership of the node, which lilv_world_get returns newly made, and frees it after
    // copying its text.
    std::string text = node ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return text;
}

float numberOf(LilvNode* node)
{
    // Only float or integer literals count as numbers; anything else, or a missing node, becomes
    // NaN.
    const bool number = node && (lilv_node_is_float(node) || lilv_node_is_int(node));
    const float value = number ? lilv_node_as_float(node) : NAN;
    lilv_node_free(node);
    return value;
}

// The presets the manifest names for the plugin, each read from its own file.
std::vector<Preset> presetsOf(const LilvPlugin* plugin, LilvWorld* world)
{
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNode* port = lilv_new_uri(world, LV2_CORE__port);
    LilvNode* symbol = lilv_new_uri(world, LV2_CORE__symbol);
    LilvNode* value = lilv_new_uri(world, LV2_PRESETS__value);
    LilvNodes* related = lilv_plugin_get_related(plugin, presetClass);
    std::vector<Preset> presets;
    LILV_FOREACH(nodes, i, related)
    {
        const LilvNode* node = lilv_nodes_get(related, i);
        // Each preset lives in a file of its own, so it is loaded into the world before its label
        // and port values are read.
        lilv_world_load_resource(world, node);
        Preset preset { lilv_node_as_uri(node), stringOf(lilv_world_get(world, node, label, nullptr)), {} };
        LilvNodes* ports = lilv_world_find_nodes(world, node, port, nullptr);
        LILV_FOREACH(nodes, j, ports)
        {
            const LilvNode* entry = lilv_nodes_get(ports, j);
            // Values are keyed by port symbol; a second entry for the same symbol overwrites the
            // first.
            preset.values[stringOf(lilv_world_get(world, entry, symbol, nullptr))]
                = numberOf(lilv_world_get(world, entry, value, nullptr));
        }
        lilv_nodes_free(ports);
        presets.push_back(std::move(preset));
    }
    lilv_nodes_free(related);
    for (LilvNode* node : { presetClass, label, port, symbol, value })
        lilv_node_free(node);
    return presets;
}

} // namespace

Library::Library(const std::string& folder)
    : loaded_(std::make_unique<Loaded>())
{
    LilvWorld* world = lilv_world_new();
    // An empty folder searches the usual locations; otherwise only the specifications and this one
    // bundle are loaded, so no installed copy of the plugins is read.
    if (folder.empty()) {
        lilv_world_load_all(world);
    } else {
        lilv_world_load_specifications(world);
        // The trailing slash makes the file URI name the bundle folder.
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, (folder + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH(plugins, i, plugins)
    {
        const LilvPlugin* plugin = lilv_plugins_get(plugins, i);
        Description d;
        d.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        d.bundlePath = pathOf(lilv_plugin_get_bundle_uri(plugin));
        d.ports = portsOf(plugin, world);
        d.presets = presetsOf(plugin, world);
        loaded_->libraryByUri[d.uri] = pathOf(lilv_plugin_get_library_uri(plugin));
        plugins_[d.uri] = std::move(d);
    }
    // Every value has been copied out into strings and numbers, so the world can go before any
    // plugin is instantiated.
    lilv_world_free(world);
}

Library::~Library() = default;

const Description& Library::describe(const std::string& uri) const
{
    // plugins_ gains and loses no entries after construction, so it is searched before the lock is
    // taken; only a Description's descriptor changes later, and only under the lock.
    const auto found = plugins_.find(uri);
    if (found == plugins_.end())
        throw std::runtime_error("no plugin " + uri);
    const std::lock_guard guard(loaded_->lock);
    Description& description = found->second;
    if (!description.descriptor)
        description.descriptor = loaded_->descriptor(loaded_->libraryByUri.at(uri), uri);
    return description;
}

} // namespace lv2host
