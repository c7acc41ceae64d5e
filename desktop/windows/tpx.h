#pragma once

#include "desktop/presets/presetview.h"

#include <QMainWindow>
#include <QPointer>
#include <array>

class ErrorForm;
class Params;
class PresetStore;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
struct Platform;
class readme;
class RunTable;
class Runs;

// The main window: the six parameters of a vocoder run, the four preset
// buttons, Go, and the menus.
class TPX : public QMainWindow, public PresetView {
    Q_OBJECT

public:
    TPX(PresetStore& presets, Platform& platform);
    ~TPX() override;

    // Sets ok to whether the chunk length is a power of two Go may pass on.
    void ChunkCheck(bool& ok) const;
    // Starts vocoder with the six texts as they stand.
    void DoIt();
    // Asks for a .WAV file with the file dialog CMDialog1 and sets name to its
    // full path, or to an empty text when the user cancels.
    void OpenF(QString& name);

    // Preset button p (1 to 4) and the number label beside it (0 to 3).
    QPushButton* ps(int p) const { return ps_.at(p - 1); }
    QLabel* pscap(int i) const { return pscap_.at(i); }

    void setPresetCaption(int preset, const QString& caption) override;
    ParameterSet parameters() const override;
    void setParameters(const ParameterSet& parameters) override;

private slots:
    void goClicked();
    void presetClicked(int p);
    void showParams();
    void showReadMe();
    void showRuns();
    void showFailedRun(int row);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPresetsFrame();
    void buildParametersFrame();
    void buildGo();
    void buildMenus();
    void connectBrowseButtons();
    void browseInto(QLineEdit* box);
    void setFocusOrder();
    void load();
    void openRunsMinimized();
    Runs* makeRuns();

    QLineEdit* addTextBox(QWidget* parent, const char* name, const QRect& geometry);
    QPushButton* addBrowseButton(
        QWidget* parent, const char* name, const QRect& geometry, const QString& accessibleName);
    static QString presetButtonName(int preset, const QString& caption);

    PresetStore& presets_;
    Platform& platform_;

    QWidget* client;
    QGroupBox* Presetsframe;
    std::array<QPushButton*, 4> ps_;
    std::array<QLabel*, 4> pscap_;
    QGroupBox* parametersFrame;
    QLineEdit* modulator;
    QPushButton* mod;
    QLineEdit* carrier;
    QPushButton* Command1;
    QLineEdit* Outwav;
    QPushButton* Command2;
    QLineEdit* ChunkL;
    QLineEdit* Chunkover;
    QLineEdit* BandCount;
    QPushButton* Go;
    QMenu* mnu_file;
    QAction* mnu_wPS;
    QAction* mnu_runs;
    QAction* mnu_exit;
    QMenu* mnu_help;
    QAction* mnu_readme;

    QPointer<ErrorForm> errorForm_;
    QPointer<Params> params_;
    QPointer<readme> readme_;
    RunTable* runTable_;
    QPointer<Runs> runs_;
};
