/*
 * Keeps a table model over the runs it owns, one row each, and a window that lists them with a
 * details pane for the selected one. A run's changed signal reaches runChanged, which announces
 * its whole row; the window answers by re-laying rows out when the result column is touched and by
 * refreshing the details and action states when the selected row is. A one-second timer, started
 * by each add, updates only the Time cells of running rows and stops itself once no run is
 * running. Clearing erases the ended runs and so destroys them.
 */
#include "runs.h"

#include "errorreport.h"
#include "vocoderrun.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

using State = VocoderRun::State;

// Under 10 s shows tenths, 4321 ms giving "4.3 s"; under a minute whole seconds, 42000 giving "42
// s"; under an hour "m:ss", 125000 giving "2:05"; above that 3725 s gives minutes 62 % 60 = 2 and
// "2:05", padded to "02:05", so "1:02:05".
QString durationText(qint64 ms)
{
    if (ms < 10000)
        return RunTable::tr("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
    const qint64 seconds = ms / 1000;
    if (seconds < 60)
        return RunTable::tr("%1 s").arg(seconds);
    const QString minutesAndSeconds
        = QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return minutesAndSeconds;
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600)
        .arg(minutesAndSeconds.rightJustified(5, QLatin1Char('0')));
}

// Names the common layouts and counts any other, so 6 gives "6 channels".
QString channelsText(int channels)
{
    if (channels == 1)
        return RunTable::tr("mono");
    if (channels == 2)
        return RunTable::tr("stereo");
    return RunTable::tr("%1 channels").arg(channels);
}

// Falls back to a bare "written" when the run has no details of its sound, otherwise gives for
// example "3.50 s, 44100 Hz, stereo".
QString writtenText(const VocoderRun& run)
{
    const std::optional<WrittenSound> sound = run.written();
    if (!sound)
        return RunTable::tr("written");
    return RunTable::tr("%1 s, %2 Hz, %3")
        .arg(sound->seconds, 0, 'f', 2)
        .arg(sound->sampleRate)
        .arg(channelsText(sound->channels));
}

QString stateText(State state)
{
    switch (state) {
    case State::Running:
        return RunTable::tr("Running");
    case State::Finished:
        return RunTable::tr("Finished");
    case State::Failed:
        return RunTable::tr("Failed");
    case State::Stopped:
        return RunTable::tr("Stopped");
    }
    // Reached only for a value outside the four named states.
    return {};
}

// A running run has no result yet, so its cell stays empty until it ends; a stopped one tells the
// percent it had reached.
QString resultText(const VocoderRun& run)
{
    switch (run.state()) {
    case State::Running:
        return {};
    case State::Finished:
        return writtenText(run);
    case State::Failed:
        return run.failure();
    case State::Stopped:
        return RunTable::tr("Stopped at %1 %; no file was written.").arg(run.percent());
    }
    return {};
}

// Icons come from the application style, so they follow the platform's look.
QIcon stateIcon(State state)
{
    QStyle* style = QApplication::style();
    switch (state) {
    case State::Running:
        return style->standardIcon(QStyle::SP_MediaPlay);
    case State::Finished:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case State::Failed:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case State::Stopped:
        return style->standardIcon(QStyle::SP_MediaStop);
    }
    return {};
}

// Draws the progress column as a bar, greyed once the run has ended short,
// and none for a run that ended before it began.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the cell's own background first with its text cleared, so selection and alternate row
    // colours show behind the bar without the percent text being drawn twice.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        const bool lit = index.data(RunTable::BarLitRole).toBool();
        const int percent = index.data(RunTable::PercentRole).toInt();
        // A failed or stopped run still at 0 % gets only the background.
        if (!lit && percent == 0)
            return; // ended before it began: a bar would say nothing

        QStyleOptionProgressBar bar;
        // Three pixels of margin on every side, the height capped at 22 so tall wrapped rows do
        // not get a tall bar, then centred again because setHeight keeps the top edge.
        bar.rect = option.rect.adjusted(3, 3, -3, -3);
        if (bar.rect.height() > 22)
            bar.rect.setHeight(22);
        bar.rect.moveCenter(option.rect.center());
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent;
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        // The bar drops the selected state, so it is drawn like an unselected bar over the row's
        // selection colour, and is always horizontal.
        bar.state = (option.state & ~QStyle::State_Selected) | QStyle::State_Horizontal;
        // Runs that failed or were stopped draw a disabled, greyed bar at the percent they
        // reached.
        if (!lit)
            bar.state &= ~QStyle::State_Enabled;
        bar.palette = option.palette;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
    }
};

// Wraps the result column's text at the column's width, so that a message
// shows in full however long it is.
class WrappingDelegate : public QStyledItemDelegate {
public:
    explicit WrappingDelegate(QTreeView* view)
        : QStyledItemDelegate(view)
        , view_(view)
    { }

    // Measures the text as wrapped to the current column width, so the row is as tall as the whole
    // message needs.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem wrapped = option;
        // The style wraps only within a valid rectangle: the column's width,
        // and height enough for any message.
        wrapped.rect = QRect(0, 0, view_->columnWidth(index.column()), 100000);
        wrapped.features |= QStyleOptionViewItem::WrapText;
        return QStyledItemDelegate::sizeHint(wrapped, index);
    }

    // Turns wrapping on for painting too, so the drawn text fills the height that sizeHint
    // measured.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
    }

private:
    QTreeView* view_;
};

} // namespace

// The timer only gets its period here; add starts it and tick stops it.
RunTable::RunTable(QObject* parent)
    : QAbstractTableModel(parent)
{
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &RunTable::tick);
}

RunTable::~RunTable() = default;

// The raw pointer is taken before the move, since the unique_ptr is empty afterwards, and it stays
// valid while the table owns the run. Connections are made after the row exists, so a signal never
// names a run that has no row.
void RunTable::add(std::unique_ptr<VocoderRun> run)
{
    VocoderRun* added = run.get();
    const int row = rowCount();
    beginInsertRows({}, row, row);
    runs_.push_back(std::move(run));
    endInsertRows();
    connect(added, &VocoderRun::changed, this, [this, added] { runChanged(added); });
    connect(added, &VocoderRun::ended, this, [this, added] { runEnded(added); });
    clock_.start();
}

// Gives null for -1 or any row out of range, so callers can pass selectedRow straight in.
VocoderRun* RunTable::run(int row) const
{
    return row >= 0 && row < rowCount() ? runs_[std::size_t(row)].get() : nullptr;
}

// Walks from the last row down, so erasing a row never shifts a row still to be checked; each
// erased run is destroyed with its unique_ptr.
void RunTable::clearEnded()
{
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (runs_[std::size_t(row)]->isRunning())
            continue;
        beginRemoveRows({}, row, row);
        runs_.erase(runs_.begin() + row);
        endRemoveRows();
    }
}

// A flat table: only the invisible root has rows.
int RunTable::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(runs_.size());
}

int RunTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Tooltips repeat the display text except in the output column, where the display shows the name
// and the tip the full native path.
QVariant RunTable::data(const QModelIndex& index, int role) const
{
    const VocoderRun* run = this->run(index.row());
    if (!run)
        return {};
    const int column = index.column();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (column) {
        case OutputColumn:
            return role == Qt::ToolTipRole ? QDir::toNativeSeparators(run->outputPath()) : run->outputName();
        case ProgressColumn:
            return tr("%1 %").arg(run->percent());
        case StateColumn:
            return stateText(run->state());
        case TimeColumn:
            return durationText(run->elapsedMs());
        case ResultColumn:
            return resultText(*run);
        }
    }
    // The two custom roles feed ProgressDelegate: the number for the bar and whether it is drawn
    // lit, which only running and finished runs are.
    if (role == PercentRole && column == ProgressColumn)
        return run->percent();
    if (role == BarLitRole && column == ProgressColumn)
        return run->state() == State::Running || run->state() == State::Finished;
    if (role == Qt::DecorationRole && column == StateColumn)
        return stateIcon(run->state());
    // Times are right-aligned so their digits line up, and every other cell is left-aligned.
    if (role == Qt::TextAlignmentRole && column == TimeColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// Only horizontal headers have text, and the table has no row labels.
QVariant RunTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case OutputColumn:
        return tr("Output");
    case ProgressColumn:
        return tr("Progress");
    case StateColumn:
        return tr("State");
    case TimeColumn:
        return tr("Time");
    case ResultColumn:
        return tr("Result");
    }
    return {};
}

// A linear search over the rows, giving -1 for a run the table does not hold.
int RunTable::rowOf(const VocoderRun* run) const
{
    for (std::size_t row = 0; row < runs_.size(); ++row)
        if (runs_[row].get() == run)
            return int(row);
    return -1;
}

// The whole row is announced, since a change can touch any column.
void RunTable::runChanged(VocoderRun* run)
{
    const int row = rowOf(run);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// Only failures are passed on, with the run's row; finished and stopped ends need nothing beyond
// the row update.
void RunTable::runEnded(VocoderRun* run)
{
    if (run->state() == State::Failed)
        emit runFailed(rowOf(run));
}

// Only the Time cells of running rows are announced; once none is running the timer stops until
// the next add starts it.
void RunTable::tick()
{
    bool anyRunning = false;
    for (int row = 0; row < rowCount(); ++row)
        if (runs_[std::size_t(row)]->isRunning()) {
            anyRunning = true;
            emit dataChanged(index(row, TimeColumn), index(row, TimeColumn));
        }
    if (!anyRunning)
        clock_.stop();
}

// Actions are built before the controls, because the list's context menu and the buttons are made
// from them.
Runs::Runs(RunTable& table, ErrorReport& errors)
    : table_(table)
    , errors_(errors)
{
    setObjectName(QStringLiteral("Runs"));
    setWindowTitle(tr("vocoder"));
    buildActions();
    buildControls();
    resize(820, 460);

    connect(runList->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &Runs::showSelected);
    connect(&table_, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // A change reaching the result column can alter a wrapped row's height, so the layout
            // is redone; it is queued so that it runs after the model has finished announcing
            // changes.
            if (bottomRight.column() == RunTable::ResultColumn)
                QMetaObject::invokeMethod(runList, &QTreeView::doItemsLayout, Qt::QueuedConnection);
            // Every range the table announces lies in one row, so its top row tells whether the
            // selected run changed.
            if (topLeft.row() == selectedRow())
                showSelected();
        });
    connect(&table_, &QAbstractItemModel::rowsRemoved, this, &Runs::showSelected);
    connect(&table_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int, int last) {
        // A new run becomes selected only when nothing is selected, so the user's choice is kept.
        if (selectedRow() < 0)
            select(last);
    });
    connect(runList, &QTreeView::activated, this, &Runs::playSelected);

    // Opens on the newest run, if there is any.
    if (table_.rowCount() > 0)
        select(table_.rowCount() - 1);
    showSelected();
}

void Runs::buildActions()
{
    playAction = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), tr("&Play"), this);
    playAction->setToolTip(tr("Open the output with the desktop's player (Enter)"));
    folderAction = new QAction(style()->standardIcon(QStyle::SP_DirOpenIcon), tr("Show in &Folder"), this);
    folderAction->setToolTip(tr("Open the folder that holds the output"));
    stopAction = new QAction(style()->standardIcon(QStyle::SP_MediaStop), tr("&Stop"), this);
    stopAction->setToolTip(tr("End this run; vocoder leaves no partial file"));
    clearAction = new QAction(tr("C&lear Finished"), this);
    clearAction->setToolTip(tr("Remove every run that has ended from the list"));

    connect(playAction, &QAction::triggered, this, &Runs::playSelected);
    connect(folderAction, &QAction::triggered, this, &Runs::showSelectedInFolder);
    connect(stopAction, &QAction::triggered, this, &Runs::stopSelected);
    connect(clearAction, &QAction::triggered, this, &Runs::clearFinished);
}

void Runs::buildControls()
{
    runList = new QTreeView;
    runList->setObjectName(QStringLiteral("runList"));
    runList->setModel(&table_);
    runList->setRootIsDecorated(false);
    runList->setItemsExpandable(false);
    // Rows must be allowed different heights, because wrapped results make them so.
    runList->setUniformRowHeights(false);
    runList->setWordWrap(true);
    // No eliding, so long text wraps in full instead of ending in dots.
    runList->setTextElideMode(Qt::ElideNone);
    runList->setAlternatingRowColors(true);
    runList->setSelectionMode(QAbstractItemView::SingleSelection);
    runList->setSelectionBehavior(QAbstractItemView::SelectRows);
    runList->setAllColumnsShowFocus(true);
    runList->setItemDelegateForColumn(RunTable::ProgressColumn, new ProgressDelegate(runList));
    runList->setItemDelegateForColumn(RunTable::ResultColumn, new WrappingDelegate(runList));
    // The context menu lists the four actions, with the same enabled states as the buttons.
    runList->setContextMenuPolicy(Qt::ActionsContextMenu);
    runList->addActions({ playAction, folderAction, stopAction, clearAction });
    QHeaderView* header = runList->header();
    // The result column takes all the width left after the fixed widths below.
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    header->resizeSection(RunTable::OutputColumn, 190);
    header->resizeSection(RunTable::ProgressColumn, 130);
    header->resizeSection(RunTable::StateColumn, 100);
    header->resizeSection(RunTable::TimeColumn, 60);
    // Row heights follow the wrapped results when the columns change width.
    connect(header, &QHeaderView::sectionResized, runList, &QTreeView::doItemsLayout, Qt::QueuedConnection);

    auto* details = new QWidget;
    outputPath = new QLabel;
    outputPath->setObjectName(QStringLiteral("outputPath"));
    outputPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Read-only but still selectable, and in a fixed-width font, so the command can be read and
    // copied as is.
    command = new QLineEdit;
    command->setObjectName(QStringLiteral("command"));
    command->setReadOnly(true);
    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    copy = new QPushButton(tr("&Copy"));
    copy->setObjectName(QStringLiteral("copy"));
    copy->setToolTip(tr("Copy the command, to paste it into a terminal"));
    connect(copy, &QPushButton::clicked, this, &Runs::copyCommand);
    printed = new QPlainTextEdit;
    printed->setObjectName(QStringLiteral("printed"));
    printed->setReadOnly(true);
    printed->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    printed->setPlaceholderText(tr("Nothing printed."));

    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(command, 1);
    commandRow->addWidget(copy);
    auto* commandLabel = new QLabel(tr("Co&mmand (in a terminal):"));
    commandLabel->setBuddy(command);
    auto* printedLabel = new QLabel(tr("What vocoder p&rinted:"));
    printedLabel->setBuddy(printed);
    auto* detailLayout = new QVBoxLayout(details);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->addWidget(outputPath);
    detailLayout->addWidget(commandLabel);
    detailLayout->addLayout(commandRow);
    detailLayout->addWidget(printedLabel);
    detailLayout->addWidget(printed, 1);

    // The list and the details share the height three to two, and neither can be dragged shut.
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(runList);
    splitter->addWidget(details);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    play = addButton(playAction, "play");
    showInFolder = addButton(folderAction, "showInFolder");
    stop = addButton(stopAction, "stop");
    clear = addButton(clearAction, "clearFinished");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play);
    buttons->addWidget(showInFolder);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    buttons->addWidget(clear);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    // Tab moves down the window from the list, through the buttons, to the details.
    setTabOrder(runList, play);
    setTabOrder(play, showInFolder);
    setTabOrder(showInFolder, stop);
    setTabOrder(stop, clear);
    setTabOrder(clear, command);
    setTabOrder(command, copy);
    setTabOrder(copy, printed);
    runList->setFocus();
}

// A push button that stands for the action: same caption, icon and tip,
// enabled with it, and triggering it.
QPushButton* Runs::addButton(QAction* action, const char* name)
{
    // The caption keeps the action's mnemonic. follow is also run once now, so the button starts
    // in the action's current enabled state and not only after the action's next change.
    auto* button = new QPushButton(action->icon(), action->text());
    button->setObjectName(QLatin1String(name));
    button->setToolTip(action->toolTip());
    const auto follow = [button, action] { button->setEnabled(action->isEnabled()); };
    connect(action, &QAction::changed, button, follow);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    follow();
    return button;
}

// A row out of range gives an invalid index and changes nothing.
void Runs::select(int row)
{
    const QModelIndex index = table_.index(row, 0);
    if (!index.isValid())
        return;
    runList->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    runList->scrollTo(index);
}

// A current index can remain after the selection is cleared, so a row counts as selected only when
// it is both current and selected; otherwise -1.
int Runs::selectedRow() const
{
    const QModelIndex current = runList->selectionModel()->currentIndex();
    return current.isValid() && runList->selectionModel()->isRowSelected(current.row()) ? current.row() : -1;
}

VocoderRun* Runs::selectedRun() const
{
    return table_.run(selectedRow());
}

// Refills the details from the selected run, or empties them when none is selected, then brings
// the actions up to date.
void Runs::showSelected()
{
    const VocoderRun* run = selectedRun();
    outputPath->setText(run ? tr("Output: %1").arg(QDir::toNativeSeparators(run->outputPath())) : QString());
    command->setText(run ? run->shellCommand() : QString());
    // Shows the start of a long command rather than its end.
    command->setCursorPosition(0);
    const QString text = run ? run->printed().join(QLatin1Char('\n')) : QString();
    // The printed text is replaced only when it differs, so the once-a-second time updates do not
    // reset the user's scroll or selection; after a change the view moves to the newest line.
    if (printed->toPlainText() != text) {
        printed->setPlainText(text);
        printed->moveCursor(QTextCursor::End);
    }
    copy->setEnabled(run);
    updateActions();
}

// Recomputed from the table on each selection or data change; clearing is offered when any run,
// not only the selected one, has ended.
void Runs::updateActions()
{
    const VocoderRun* run = selectedRun();
    playAction->setEnabled(run && run->state() == State::Finished);
    // The folder can be opened as soon as it exists, even while the run is still writing or after
    // it failed.
    folderAction->setEnabled(run && QFileInfo(run->outputPath()).dir().exists());
    stopAction->setEnabled(run && run->isRunning());
    bool anyEnded = false;
    for (int row = 0; row < table_.rowCount(); ++row)
        anyEnded = anyEnded || !table_.run(row)->isRunning();
    clearAction->setEnabled(anyEnded);
}

// Also reached by activating a row, as with Enter or a double click, so it checks again that the
// run has finished.
void Runs::playSelected()
{
    const VocoderRun* run = selectedRun();
    if (!run || run->state() != State::Finished)
        return;
    // The desktop picks the player; when nothing can be started the user is told and pointed to
    // other ways in.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(run->outputPath())))
        errors_.show(tr("Not played"),
            tr("No program to play %1 could be started. Open it from your music player or file manager.")
                .arg(QDir::toNativeSeparators(run->outputPath())));
}

// Opens the folder holding the output, which may exist even when no file was written.
void Runs::showSelectedInFolder()
{
    const VocoderRun* run = selectedRun();
    if (!run)
        return;
    const QString folder = QFileInfo(run->outputPath()).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        errors_.show(tr("Folder not shown"),
            tr("No file manager could be started to show %1.").arg(QDir::toNativeSeparators(folder)));
}

// Does nothing when no run is selected.
void Runs::stopSelected()
{
    if (VocoderRun* run = selectedRun())
        run->stop();
}

// The action states are refreshed here as well, since a call that removes no rows sends no removal
// signal.
void Runs::clearFinished()
{
    table_.clearEnded();
    updateActions();
}

// Copies the text exactly as the command line shows it.
void Runs::copyCommand()
{
    QApplication::clipboard()->setText(command->text());
}
