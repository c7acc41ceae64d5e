#pragma once

#include <QTimer>
#include <QWidget>

class ErrorReport;
class QAction;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class ElidedLine;
class RunTable;
class VocoderRun;

// The runs window "vocoder": the table of runs, and for the selected one the
// command to run it again by hand and everything vocoder printed. Play,
// Show in Folder, Stop, Remove and Clear Ended act on the rows.
class Runs : public QWidget {
    Q_OBJECT

public:
    Runs(RunTable& table, ErrorReport& errors);

    // Selects the row and shows it in the table.
    void select(int row);

private slots:
    void playSelected();
    void showSelectedInFolder();
    void stopSelected();
    void removeSelected();
    void clearEnded();
    void copyCommand();

private:
    void buildControls();
    void buildActions();
    QPushButton* addButton(QAction* action, const char* name);
    VocoderRun* selectedRun() const;
    int selectedRow() const;
    void showSelected();
    void showSelectedSoon();
    void layOutRowsSoon();
    void updateActions();

    RunTable& table_;
    ErrorReport& errors_;
    QTreeView* runList;
    ElidedLine* outputPath;
    QLineEdit* command;
    QPushButton* copy;
    QPlainTextEdit* printed;
    QAction* playAction;
    QAction* folderAction;
    QAction* stopAction;
    QAction* removeAction;
    QAction* clearAction;
    QPushButton* play;
    QPushButton* showInFolder;
    QPushButton* stop;
    QPushButton* clear;
    QTimer detailsDue_;
    bool rowLayoutDue_ = false;
};
