#pragma once

#include <QWidget>
#include <optional>

class ErrorReport;
class PresetStore;
class PresetView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Program a Pre-Set": stores the main window's current parameters as one of
// the four presets under a new name. It keeps nothing of its own; the store and
// the main window hold every value.
class Params : public QWidget {
    Q_OBJECT

public:
    Params(PresetStore& presets, PresetView& mainWindow, ErrorReport& errors, QWidget* parent);

private slots:
    void programPreset();

private:
    void buildControls();
    void setFocusOrder();
    std::optional<int> chosenPreset() const;

    PresetStore& presets_;
    PresetView& mainWindow_;
    ErrorReport& errors_;

    QLabel* Label3;
    QLabel* Label2;
    QComboBox* pscombo;
    QLabel* Label1;
    QLineEdit* NewCap;
    QPushButton* prog;
    QPushButton* canc;
};
