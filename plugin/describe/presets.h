#pragma once

#include "plugin/ports.h"

#include <string_view>
#include <vector>

namespace tessaphon::lv2 {

// A preset of both plugins. It sets every input control, so that applying
// one leaves nothing from the last: those it does not name get their
// defaults.
struct Preset {
    std::string_view slug; // its address within each plugin's: <plugin>#preset-<slug>
    std::string_view label;
    std::string_view comment;
    struct Setting {
        Control control;
        double value;
    };
    std::vector<Setting> settings;

    // The value the preset gives the control (an input control).
    double value(Control control) const;
};

const std::vector<Preset>& presets();

// A preset of the instrument: the engine's controls as a Preset sets them,
// and the carrier's, each control it does not name at its default.
struct SynthPreset {
    std::string_view slug;
    std::string_view label;
    std::string_view comment;
    std::vector<Preset::Setting> engine;
    struct Setting {
        CarrierControl control;
        double value;
    };
    std::vector<Setting> carrier;

    double value(Control control) const;
    double value(CarrierControl control) const;
};

const std::vector<SynthPreset>& synthPresets();

} // namespace tessaphon::lv2
