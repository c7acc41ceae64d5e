#pragma once

#include "desktop/presets/presetview.h"

#include <QStringList>

// The main window as the preset store sees it: four captions and six texts.
class FakeView : public PresetView {
public:
    void setPresetCaption(int preset, const QString& caption) override { captions[preset - 1] = caption; }
    ParameterSet parameters() const override { return current; }
    void setParameters(const ParameterSet& parameters) override { current = parameters; }

    QStringList captions { "Pre-set", "Pre-set", "Pre-set", "Pre-set" };
    ParameterSet current;
};
