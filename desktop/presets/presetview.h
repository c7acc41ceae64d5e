#pragma once

#include "desktop/run/parameterset.h"

#include <QString>

// What the preset store needs from the main window: the preset buttons'
// captions and the six parameter texts.
class PresetView {
public:
    virtual void setPresetCaption(int preset, const QString& caption) = 0;
    virtual ParameterSet parameters() const = 0;
    virtual void setParameters(const ParameterSet& parameters) = 0;

protected:
    ~PresetView() = default;
};
