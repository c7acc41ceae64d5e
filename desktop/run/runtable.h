#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <memory>
#include <vector>

class VocoderRun;

// Every vocoder run of this session, newest last: one row each. It owns the
// runs and lives as long as the main window, whether the runs window is open
// or not.
class RunTable : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { OutputColumn, ProgressColumn, StateColumn, TimeColumn, ResultColumn, ColumnCount };
    // The progress column's percent as a number, and whether its bar is
    // drawn lit (running or finished) or greyed (ended short); the state
    // column's VocoderRun::State as a number, for its icon.
    static constexpr int PercentRole = Qt::UserRole;
    static constexpr int BarLitRole = Qt::UserRole + 1;
    static constexpr int StateRole = Qt::UserRole + 2;

    explicit RunTable(QObject* parent);
    ~RunTable() override;

    void add(std::unique_ptr<VocoderRun> run);
    VocoderRun* run(int row) const;
    // Removes the row when its run has ended; a running one stays.
    bool removeEnded(int row);
    // Removes the rows whose run has ended, whatever its end.
    void clearEnded();
    bool hasEnded() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    void runFailed(int row);

private:
    int rowOf(const VocoderRun* run) const;
    void eraseRow(int row);
    void runChanged(VocoderRun* run);
    void runEnded(VocoderRun* run);
    void tick();

    std::vector<std::unique_ptr<VocoderRun>> runs_;
    QTimer clock_; // keeps the running rows' times going
};
