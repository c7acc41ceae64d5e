#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class ErrorReport;
class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class VocoderRun;

// Every vocoder run of this session, newest last: one row each. It owns the
// runs and lives as long as the main window, whether the runs window is open
// or not.
class RunTable : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { OutputColumn, ProgressColumn, StateColumn, TimeColumn, ResultColumn, ColumnCount };
    // The progress column's percent as a number, and whether its bar is
    // drawn lit (running or finished) or greyed (ended short).
    static constexpr int PercentRole = Qt::UserRole;
    static constexpr int BarLitRole = Qt::UserRole + 1;

    explicit RunTable(QObject* parent);
    ~RunTable() override;

    void add(std::unique_ptr<VocoderRun> run);
    VocoderRun* run(int row) const;
    // Removes the rows whose run has ended, whatever its end.
    void clearEnded();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void runFailed(int row);

private:
    int rowOf(const VocoderRun* run) const;
    void runChanged(VocoderRun* run);
    void runEnded(VocoderRun* run);
    void tick();

    std::vector<std::unique_ptr<VocoderRun>> runs_;
    QTimer clock_; // keeps the running rows' times going
};

// The runs window "vocoder": the table of runs, and for the selected one the
// command to run it again by hand and everything vocoder printed. Play,
// Show in Folder, Stop and Clear Finished act on the rows.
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
    void clearFinished();
    void copyCommand();

private:
    void buildControls();
    void buildActions();
    QPushButton* addButton(QAction* action, const char* name);
    VocoderRun* selectedRun() const;
    int selectedRow() const;
    void showSelected();
    void updateActions();

    RunTable& table_;
    ErrorReport& errors_;
    QTreeView* runList;
    QLabel* outputPath;
    QLineEdit* command;
    QPushButton* copy;
    QPlainTextEdit* printed;
    QAction* playAction;
    QAction* folderAction;
    QAction* stopAction;
    QAction* clearAction;
    QPushButton* play;
    QPushButton* showInFolder;
    QPushButton* stop;
    QPushButton* clear;
};
