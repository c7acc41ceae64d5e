/*
 * Shows the runs held in a RunTable as a list above a details pane and a row of buttons, and acts
 * on the selected run. The table's signals drive the window: a change to the selected row brings
 * its details up to date, at once for an ended run and through a single-shot timer for a running
 * one. A change that reaches the result column queues one relayout of the wrapped row heights.
 * Whether play, folder, stop, remove and clear are enabled is worked out again in updateActions
 * from the selected run. Each button follows its action.
 */
#include "desktop/windows/runs.h"

#include "desktop/platform/errorreport.h"
#include "desktop/run/runtable.h"
#include "desktop/run/vocoderrun.h"
#include "desktop/windows/elidedline.h"
#include "desktop/windows/layout.h"
#include "desktop/windows/windowinstance.h"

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

// How often, at most, the details of a running run are brought up to date.
constexpr std::chrono::milliseconds kDetailsInterval { 250 };

// The empty icon after the switch covers a StateRole value outside the four states.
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

// Shows the state column's icon beside its word.
class StateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The icon comes from StateRole, not DecorationRole; HasDecoration makes the style draw
        // it.
        option->icon = stateIcon(State(index.data(RunTable::StateRole).toInt()));
        option->features |= QStyleOptionViewItem::HasDecoration;
    }
};

// Cuts a name too long for its column in the middle, where a path is least
// telling; the whole name is in the tooltip.
class MiddleElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Overrides the list's ElideNone for this column only.
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Draws the progress column as a bar, greyed once the run has ended short,
// and none for a run that ended before it began.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell's background, selection and alternating colour are drawn with the text cleared,
        // so the only text is the one inside the bar.
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

        const bool lit = index.data(RunTable::BarLitRole).toBool();
        const int percent = index.data(RunTable::PercentRole).toInt();
        // A run that is unlit and still at 0 gets no bar; an unlit run at 40 gets a grey bar at
        // 40.
        if (!lit && percent == 0)
            return; // ended before it began: a bar would say nothing

        QStyleOptionProgressBar bar;
        // Inset by 3 pixels, at most 22 high and centred, so a row made 60 high by a wrapped
        // result still shows a bar of normal height.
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
        // The selection already shows in the background, so the bar drops it.
        bar.state = (option.state & ~QStyle::State_Selected) | QStyle::State_Horizontal;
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

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem wrapped = option;
        // The style wraps only within a valid rectangle: the column's width,
        // and height enough for any message.
        wrapped.rect = QRect(0, 0, view_->columnWidth(index.column()), 100000);
        wrapped.features |= QStyleOptionViewItem::WrapText;
        return QStyledItemDelegate::sizeHint(wrapped, index);
    }

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Painting wraps too, so the text fills the height the size hint gave.
        option->features |= QStyleOptionViewItem::WrapText;
    }

private:
    // Kept so that each size hint reads the column's width at the time it is asked for.
    QTreeView* view_;
};

} // namespace

Runs::Runs(RunTable& table, ErrorReport& errors)
    : table_(table)
    , errors_(errors)
{
    setObjectName(QStringLiteral("Runs"));
    setWindowTitle(tr("vocoder"));
    buildActions();
    buildControls();
    closeOnEscape(this);
    resize(820, 460);

    // What the details show is the selected row, however it was selected.
    connect(runList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &Runs::showSelected);
    // A run changes with every line vocoder prints: a running one's details
    // follow a few times a second at most; an ended one's at once.
    detailsDue_.setSingleShot(true);
    // The first change starts the timer and later ones leave it running, so details refresh at
    // most every 250 ms.
    detailsDue_.setInterval(kDetailsInterval);
    connect(&detailsDue_, &QTimer::timeout, this, &Runs::showSelected);
    connect(&table_, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // Only bottomRight's column is checked, so a change is taken to reach the result
            // column when its range ends there; the wrapped height may then change.
            if (bottomRight.column() == RunTable::ResultColumn)
                layOutRowsSoon();
            const int row = selectedRow();
            // A change to another row can only alter what the actions allow, such as whether any
            // run has ended. For example, a running selected run that prints ten lines in 100 ms
            // gets one refresh, 250 ms after the first line.
            if (row < topLeft.row() || row > bottomRight.row())
                updateActions();
            else if (selectedRun()->isRunning())
                showSelectedSoon();
            else
                showSelected();
        });
    // The selected row may be gone, so the details and actions are worked out again.
    connect(&table_, &QAbstractItemModel::rowsRemoved, this, &Runs::showSelected);
    connect(&table_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int, int last) {
        // A new run is selected only when nothing is, so the user's own choice stays; last is the
        // newest inserted row.
        if (selectedRow() < 0)
            select(last);
    });
    // Not activated: a desktop that activates items on a single click would
    // play what the user only meant to select.
    connect(runList, &QTreeView::doubleClicked, this, &Runs::playSelected);

    // The newest run is chosen on opening. showSelected is called either way, so an empty table
    // still gets cleared details and disabled actions.
    if (table_.rowCount() > 0)
        select(table_.rowCount() - 1);
    showSelected();
}

void Runs::buildActions()
{
    playAction = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), tr("&Play"), this);
    playAction->setToolTip(tr("Open the output with the desktop's player (Enter)"));
    playAction->setShortcuts({ QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) });
    // The actions are added to runList, so Enter and Delete act only while the list has focus.
    playAction->setShortcutContext(Qt::WidgetShortcut);
    folderAction = new QAction(style()->standardIcon(QStyle::SP_DirOpenIcon), tr("Show in &Folder"), this);
    folderAction->setToolTip(tr("Open the folder that holds the output"));
    stopAction = new QAction(style()->standardIcon(QStyle::SP_MediaStop), tr("&Stop"), this);
    stopAction->setToolTip(tr("End this run; vocoder leaves no partial file"));
    removeAction = new QAction(tr("&Remove"), this);
    removeAction->setToolTip(tr("Remove this run from the list; its output stays (Delete)"));
    removeAction->setShortcut(QKeySequence::Delete);
    removeAction->setShortcutContext(Qt::WidgetShortcut);
    clearAction = new QAction(tr("C&lear Ended"), this);
    clearAction->setToolTip(tr("Remove every run that has ended, finished or not, from the list"));

    connect(playAction, &QAction::triggered, this, &Runs::playSelected);
    connect(folderAction, &QAction::triggered, this, &Runs::showSelectedInFolder);
    connect(stopAction, &QAction::triggered, this, &Runs::stopSelected);
    connect(removeAction, &QAction::triggered, this, &Runs::removeSelected);
    connect(clearAction, &QAction::triggered, this, &Runs::clearEnded);
}

void Runs::buildControls()
{
    // Made without a parent; the splitter takes it over.
    runList = new QTreeView;
    runList->setObjectName(QStringLiteral("runList"));
    runList->setAccessibleName(tr("Runs of vocoder"));
    runList->setModel(&table_);
    runList->setRootIsDecorated(false);
    runList->setItemsExpandable(false);
    // Rows must differ in height for the wrapped results to show whole.
    runList->setUniformRowHeights(false);
    runList->setWordWrap(true);
    runList->setTextElideMode(Qt::ElideNone);
    runList->setAlternatingRowColors(true);
    runList->setSelectionMode(QAbstractItemView::SingleSelection);
    runList->setSelectionBehavior(QAbstractItemView::SelectRows);
    runList->setAllColumnsShowFocus(true);
    runList->setItemDelegateForColumn(RunTable::OutputColumn, new MiddleElidingDelegate(runList));
    runList->setItemDelegateForColumn(RunTable::ProgressColumn, new ProgressDelegate(runList));
    runList->setItemDelegateForColumn(RunTable::StateColumn, new StateDelegate(runList));
    runList->setItemDelegateForColumn(RunTable::ResultColumn, new WrappingDelegate(runList));
    // The context menu lists the actions added below, in that order.
    runList->setContextMenuPolicy(Qt::ActionsContextMenu);
    runList->addActions({ playAction, folderAction, stopAction, removeAction, clearAction });
    QHeaderView* header = runList->header();
    // The last column takes whatever width the others leave.
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    header->resizeSection(RunTable::OutputColumn, 190);
    header->resizeSection(RunTable::ProgressColumn, 130);
    header->resizeSection(RunTable::StateColumn, 100);
    header->resizeSection(RunTable::TimeColumn, 60);
    // Row heights follow the wrapped results when the columns change width.
    connect(header, &QHeaderView::sectionResized, runList, &QTreeView::doItemsLayout, Qt::QueuedConnection);

    auto* details = new QWidget;
    outputPath = new ElidedLine;
    outputPath->setObjectName(QStringLiteral("outputPath"));
    command = new QLineEdit;
    command->setObjectName(QStringLiteral("command"));
    command->setReadOnly(true);
    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    copy = new QPushButton(tr("&Copy"));
    copy->setObjectName(QStringLiteral("copy"));
    copy->setAccessibleName(tr("Copy the command"));
    copy->setToolTip(tr("Copy the command, to paste it into a terminal"));
    connect(copy, &QPushButton::clicked, this, &Runs::copyCommand);
    printed = new QPlainTextEdit;
    printed->setObjectName(QStringLiteral("printed"));
    printed->setReadOnly(true);
    printed->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    printed->setPlaceholderText(tr("Nothing printed."));
    // Read, selected and copied from the keyboard too; Tab moves on.
    printed->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // StrongFocus and Tab moving focus let the text be reached and left from the keyboard.
    printed->setFocusPolicy(Qt::StrongFocus);
    printed->setTabChangesFocus(true);

    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(command, 1);
    commandRow->addWidget(copy);
    auto* commandLabel = new QLabel(tr("Co&mmand (in a terminal):"));
    nameAfterLabel(command, commandLabel);
    auto* printedLabel = new QLabel(tr("What vocoder p&rinted:"));
    nameAfterLabel(printed, printedLabel);
    auto* detailLayout = new QVBoxLayout(details);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->addWidget(outputPath);
    detailLayout->addWidget(commandLabel);
    detailLayout->addLayout(commandRow);
    detailLayout->addWidget(printedLabel);
    detailLayout->addWidget(printed, 1);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(runList);
    splitter->addWidget(details);
    // The list gets three parts of the height and the details two.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    play = addButton(playAction, "play");
    play->setAccessibleName(tr("Play the output"));
    showInFolder = addButton(folderAction, "showInFolder");
    showInFolder->setAccessibleName(tr("Show the output in its folder"));
    stop = addButton(stopAction, "stop");
    stop->setAccessibleName(tr("Stop the run"));
    clear = addButton(clearAction, "clearEnded");
    clear->setAccessibleName(tr("Clear the ended runs"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play);
    buttons->addWidget(showInFolder);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    buttons->addWidget(clear);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    // Down the window as it reads: the list, the selected run's details,
    // then the buttons under them.
    QWidget* const order[] = { runList, command, copy, printed, play, showInFolder, stop, clear };
    // Each control is chained to the one before it, from the list down to Clear.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    runList->setFocus();
}

// A push button that stands for the action: same caption, icon and tip,
// enabled with it, and triggering it.
QPushButton* Runs::addButton(QAction* action, const char* name)
{
    auto* button = new QPushButton(action->icon(), action->text());
    button->setObjectName(QLatin1String(name));
    button->setToolTip(action->toolTip());
    const auto follow = [button, action] { button->setEnabled(action->isEnabled()); };
    connect(action, &QAction::changed, button, follow);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // changed fires only on later changes, so the button takes the action's present state here.
    follow();
    return button;
}

void Runs::select(int row)
{
    // An invalid index, from -1 or a row past the end, leaves the selection as it is.
    const QModelIndex index = table_.index(row, 0);
    if (!index.isValid())
        return;
    // The selection change reaches showSelected through the selectionChanged connection.
    runList->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    runList->scrollTo(index);
}

int Runs::selectedRow() const
{
    const QModelIndexList rows = runList->selectionModel()->selectedRows();
    // Single selection gives at most one row; none gives -1.
    return rows.size() == 1 ? rows.front().row() : -1;
}

VocoderRun* Runs::selectedRun() const
{
    return table_.run(selectedRow());
}

void Runs::showSelectedSoon()
{
    // A running timer is not restarted, so a steady stream of changes cannot put the refresh off
    // for ever.
    if (!detailsDue_.isActive())
        detailsDue_.start();
}

// Row heights follow the wrapped results; one layout serves every change
// that came before it.
void Runs::layOutRowsSoon()
{
    // The flag makes every change before the queued call share one doItemsLayout.
    if (rowLayoutDue_)
        return;
    rowLayoutDue_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rowLayoutDue_ = false;
            runList->doItemsLayout();
        },
        Qt::QueuedConnection);
}

// Each text is set only when it changes, so that what the user selected in
// it stays selected while the run goes on.
void Runs::showSelected()
{
    // A pending refresh would only repeat this one.
    detailsDue_.stop();
    const VocoderRun* run = selectedRun();
    outputPath->setFullText(
        run ? tr("Output: %1").arg(QDir::toNativeSeparators(run->outputPath())) : QString());
    const QString commandText = run ? run->shellCommand() : QString();
    if (command->text() != commandText) {
        command->setText(commandText);
        // Showing the start of the command, with the whole of it in the tooltip.
        command->setCursorPosition(0);
        command->setToolTip(commandText);
    }
    const QString text = run ? run->printed().join(QLatin1Char('\n')) : QString();
    // setPlainText would drop the user's selection, so it runs only on a real change, and the
    // cursor then goes to the end to show the newest lines.
    if (printed->toPlainText() != text) {
        printed->setPlainText(text);
        printed->moveCursor(QTextCursor::End);
    }
    copy->setEnabled(run);
    updateActions();
}

void Runs::updateActions()
{
    const VocoderRun* run = selectedRun();
    playAction->setEnabled(run && run->state() == State::Finished);
    // Enabled whenever the output's folder exists, whatever the run's state.
    folderAction->setEnabled(run && QFileInfo(run->outputPath()).dir().exists());
    stopAction->setEnabled(run && run->isRunning());
    // Only an ended run may be removed, matching what removeEnded accepts.
    removeAction->setEnabled(run && !run->isRunning());
    clearAction->setEnabled(table_.hasEnded());
}

void Runs::playSelected()
{
    const VocoderRun* run = selectedRun();
    // Also guards a double-click, which does not go through the action's enabled state.
    if (!run || run->state() != State::Finished)
        return;
    // openUrl returns false when no program could be started for the file.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(run->outputPath())))
        errors_.show(tr("Not played"),
            tr("No program to play %1 could be started. Open it from your music player or file manager.")
                .arg(QDir::toNativeSeparators(run->outputPath())));
}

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

void Runs::stopSelected()
{
    if (VocoderRun* run = selectedRun())
        run->stop();
}

// The row under the removed one is selected next, so that Delete can go on.
void Runs::removeSelected()
{
    const int row = selectedRow();
    // When the table removes nothing, the selection and actions stay as they were.
    if (!table_.removeEnded(row))
        return;
    // With five rows, removing row 1 selects the new row 1, the one that was below it; removing
    // row 4 selects row 3. When the list is left empty, min gives -1 and select does nothing.
    select(std::min(row, table_.rowCount() - 1));
    updateActions();
}

void Runs::clearEnded()
{
    table_.clearEnded();
    // clearEnded may leave the selection unchanged, so the actions are worked out here as well.
    updateActions();
}

void Runs::copyCommand()
{
    // The same text the command field shows, whole.
    if (const VocoderRun* run = selectedRun())
        QApplication::clipboard()->setText(run->shellCommand());
}
