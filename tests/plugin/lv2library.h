#pragma once

#include <cstdint>
#include <lv2/core/lv2.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What the test host and the plugin benchmark share: the LV2 plugins of one
// bundle folder, or of LV2_PATH, read with lilv once, and each plugin's
// descriptor from its own library. lilv's world is not made for several
// threads, so it is read up front; instances are then made through the
// descriptors directly, from any thread.
namespace lv2host {

struct Port {
    enum class Kind { Audio, Control, Atom, Other };
    std::uint32_t index = 0;
    std::string symbol;
    Kind kind = Kind::Other;
    bool input = false;
    bool reportsLatency = false;
    // NaN where the bundle gives none.
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
};

// A preset the bundle offers for a plugin: its port values by symbol. A
// port entry without a symbol is kept under "", and a value that is not a
// number as NaN, for the tests to find.
struct Preset {
    std::string uri;
    std::string label;
    std::map<std::string, float> values;
};

struct Description {
    std::string uri;
    std::string bundlePath;
    const LV2_Descriptor* descriptor = nullptr;
    std::vector<Port> ports; // by index
    std::vector<Preset> presets;

    // The port with this symbol; throws if there is none.
    const Port& port(const std::string& symbol) const;
};

class Library {
public:
    // The plugins of the bundles in `folder`, or, when it is empty, those on
    // LV2_PATH (the usual places without it).
    explicit Library(const std::string& folder = {});
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the plugin's library the first time; throws if there is no
    // plugin of that URI or its library does not load. Safe on any thread.
    const Description& describe(const std::string& uri) const;

private:
    struct Loaded;
    std::unique_ptr<Loaded> loaded_;
    mutable std::map<std::string, Description> plugins_;
};

} // namespace lv2host
