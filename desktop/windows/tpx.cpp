/*
 * The main window builds its widgets at fixed twip positions and fills them through the preset
 * store. On Go it checks the chunk length and the six texts, then starts vocoder through the
 * platform's processes. Each started run goes to the RunTable this window owns. The runs, params,
 * read-me and error windows are each held in a QPointer, opened through showInstance or
 * openInstanceMinimized, and all closed along with this window. The constructor builds the frames
 * before the menus, browse connections and focus order, because those read the widget pointers the
 * build steps set.
 */
#include "desktop/windows/tpx.h"

#include "desktop/platform/platform.h"
#include "desktop/presets/presetstore.h"
#include "desktop/run/chunkcheck.h"
#include "desktop/run/runtable.h"
#include "desktop/run/vocodercommand.h"
#include "desktop/run/vocoderrun.h"
#include "desktop/windows/errorform.h"
#include "desktop/windows/layout.h"
#include "desktop/windows/params.h"
#include "desktop/windows/readme.h"
#include "desktop/windows/runs.h"
#include "desktop/windows/windowinstance.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Names the offending character for the error message. Line breaks and tabs get plain words;
// everything else gets its code point, upper-case hex padded to four digits, so 0x1B gives "1B"
// and then "001B".
QString characterName(QChar c)
{
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
        return TPX::tr("a line break");
    if (c == QLatin1Char('\t'))
        return TPX::tr("a tab");
    const QString code = QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    if (c == QChar::LineSeparator)
        return TPX::tr("a line separator (U+%1)").arg(code);
    if (c == QChar::ParagraphSeparator)
        return TPX::tr("a paragraph separator (U+%1)").arg(code);
    // The checks above come first, so a line or paragraph separator is never reported as a
    // direction control or a plain control character.
    if (isTextDirectionControl(c))
        return TPX::tr("an invisible text-direction control (U+%1)").arg(code);
    return TPX::tr("a control character (U+%1)").arg(code);
}

} // namespace

TPX::TPX(PresetStore& presets, Platform& platform)
    : presets_(presets)
    , platform_(platform)
    , runTable_(new RunTable(this))
{
    setObjectName(QStringLiteral("TPX"));
    setWindowTitle(tr("Tessaphon"));
    setFont(windowDefaultFont());

    client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // One rectangle gives both the fixed client size and, through move() below, the window's
    // position on screen.
    const QRect frame = twipsRect(1545, 1830, 6810, 5370);
    client->setFixedSize(frame.size());
    setCentralWidget(client);

    buildPresetsFrame();
    buildParametersFrame();
    buildGo();
    buildMenus();
    connectBrowseButtons();
    setFocusOrder();

    connect(runTable_, &RunTable::runFailed, this, &TPX::showFailedRun);

    // With SetFixedSize the window takes exactly the client's fixed size and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(frame.topLeft());
    // Runs last, so the preset store writes captions into buttons that already exist.
    load();
}

// The runs window has no parent, so that it minimizes on its own; it goes
// with the main window. The runs themselves go on.
TPX::~TPX()
{
    // Runs in the destructor body, before Qt deletes the children, so the runs window goes while
    // the RunTable it refers to still exists.
    delete runs_;
}

void TPX::buildPresetsFrame()
{
    Presetsframe = new QGroupBox(tr("Pre-sets"), client);
    Presetsframe->setObjectName(QStringLiteral("Presetsframe"));
    Presetsframe->setGeometry(twipsRect(120, 240, 1695, 4215));

    for (int p = 1; p <= 4; ++p) {
        // Rows are 960 twips apart: pre-set 3 starts at 360 + 2 * 960 = 2280.
        const int rowTop = 360 + (p - 1) * 960;
        auto* button = new QPushButton(tr("Pre-set"), Presetsframe);
        // Buttons are named ps(1) to ps(4) but labels pscap(0) to pscap(3), matching the ps() and
        // pscap() accessors.
        button->setObjectName(QStringLiteral("ps(%1)").arg(p));
        button->setAccessibleName(presetButtonName(p, {}));
        button->setAccessibleDescription(tr("Fill the six fields with this pre-set"));
        button->setGeometry(twipsRect(480, rowTop, 1095, 615));
        // p is captured by value, so each button applies its own pre-set number.
        connect(button, &QPushButton::clicked, this, [this, p] { presetClicked(p); });
        ps_[p - 1] = button;

        const int i = p - 1;
        const QByteArray name = "pscap(" + QByteArray::number(i) + ")";
        pscap_[i] = addLabel(Presetsframe, name.constData(), QString::number(p),
            twipsRect(120, rowTop + 120, 255, 255), { .alignment = Qt::AlignCenter });
    }
}

void TPX::buildParametersFrame()
{
    parametersFrame = new QGroupBox(tr("Parameters"), client);
    parametersFrame->setObjectName(QStringLiteral("parameters"));
    parametersFrame->setGeometry(twipsRect(2040, 240, 4455, 4215));

    QLabel* modulatorLabel
        = addLabel(parametersFrame, "Label1", tr("Modulator"), twipsRect(240, 480, 1335, 255));
    modulator = addTextBox(parametersFrame, "modulator", twipsRect(240, 720, 3375, 375));
    mod = addBrowseButton(
        parametersFrame, "mod", twipsRect(3840, 720, 495, 375), tr("Browse for the modulator file"));

    QLabel* carrierLabel
        = addLabel(parametersFrame, "Label2", tr("Carrier"), twipsRect(240, 1320, 1335, 255));
    carrier = addTextBox(parametersFrame, "carrier", twipsRect(240, 1560, 3375, 375));
    Command1 = addBrowseButton(
        parametersFrame, "Command1", twipsRect(3840, 1560, 495, 375), tr("Browse for the carrier file"));

    QLabel* outputLabel = addLabel(parametersFrame, "Label3", tr("Output"), twipsRect(240, 2160, 1335, 255));
    Outwav = addTextBox(parametersFrame, "Outwav", twipsRect(240, 2400, 3375, 375));
    Command2 = addBrowseButton(
        parametersFrame, "Command2", twipsRect(3840, 2400, 495, 375), tr("Browse for the output file"));

    QLabel* lengthLabel
        = addLabel(parametersFrame, "Label4", tr("Chunk Length"), twipsRect(240, 3000, 1095, 255));
    ChunkL = addTextBox(parametersFrame, "ChunkL", twipsRect(240, 3360, 855, 375));
    QLabel* overlapLabel
        = addLabel(parametersFrame, "Label5", tr("Chunk Overlap"), twipsRect(1680, 3000, 1095, 255));
    QLabel* bandsLabel
        = addLabel(parametersFrame, "Label6", tr("Band Count"), twipsRect(3360, 3000, 855, 255));
    BandCount = addTextBox(parametersFrame, "BandCount", twipsRect(3360, 3360, 855, 375));

    // The overlap box belongs to the window, not the frame; it sits over the
    // frame's chunk row and must stay in front of it.
    Chunkover = addTextBox(client, "Chunkover", twipsRect(3840, 3600, 855, 375));
    Chunkover->raise();

    // Each box takes its accessible name from the label above it; the overlap box is paired with a
    // label in the frame even though the box itself sits in the client.
    const std::pair<QLabel*, QLineEdit*> labelled[]
        = { { modulatorLabel, modulator }, { carrierLabel, carrier }, { outputLabel, Outwav },
              { lengthLabel, ChunkL }, { overlapLabel, Chunkover }, { bandsLabel, BandCount } };
    for (const auto& [label, box] : labelled)
        nameAfterLabel(box, label);
}

void TPX::buildGo()
{
    Go = new QPushButton(tr("&Go!"), client);
    Go->setObjectName(QStringLiteral("Go"));
    Go->setGeometry(twipsRect(4560, 4680, 1815, 495));
    Go->setFont(sansSerif(12, true));
    Go->setAccessibleName(tr("Go: start vocoder"));
    Go->setAccessibleDescription(tr("Start vocoder with the six parameters as they stand"));
    connect(Go, &QPushButton::clicked, this, &TPX::goClicked);
}

void TPX::buildMenus()
{
    mnu_file = menuBar()->addMenu(tr("&File"));
    mnu_file->setObjectName(QStringLiteral("mnu_file"));
    mnu_wPS = mnu_file->addAction(tr("&Program Pre-Set"));
    mnu_wPS->setObjectName(QStringLiteral("mnu_wPS"));
    // The runs window, which closes with its runs going on, comes back from here.
    mnu_runs = mnu_file->addAction(tr("Show &Runs"));
    mnu_runs->setObjectName(QStringLiteral("mnu_runs"));
    mnu_runs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    mnu_exit = mnu_file->addAction(tr("E&xit"));
    mnu_exit->setObjectName(QStringLiteral("mnu_exit"));
    // Queued, so the menu's triggered handler returns before the event loop is asked to quit.
    connect(mnu_exit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    mnu_help = menuBar()->addMenu(tr("&Help"));
    mnu_help->setObjectName(QStringLiteral("mnu_help"));
    mnu_readme = mnu_help->addAction(tr("&Read Me"));
    mnu_readme->setObjectName(QStringLiteral("mnu_readme"));

    connect(mnu_wPS, &QAction::triggered, this, &TPX::showParams);
    connect(mnu_readme, &QAction::triggered, this, &TPX::showReadMe);
    connect(mnu_runs, &QAction::triggered, this, &TPX::showRuns);
}

void TPX::connectBrowseButtons()
{
    connect(mod, &QPushButton::clicked, this, [this] { browseInto(modulator); });
    connect(Command1, &QPushButton::clicked, this, [this] { browseInto(carrier); });
    connect(Command2, &QPushButton::clicked, this, [this] { browseInto(Outwav); });
}

void TPX::setFocusOrder()
{
    QWidget* const order[] = { modulator, mod, carrier, Command1, Outwav, Command2, ChunkL, Chunkover,
        BandCount, Go, ps(1), ps(2), ps(3), ps(4) };
    // Each pair links one widget to the next, starting from i = 1, so focus moves through the
    // fields, then Go, then the four pre-sets.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    modulator->setFocus();
}

QLineEdit* TPX::addTextBox(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(geometry);
    box->setFont(sansSerif(9.75));
    return box;
}

QPushButton* TPX::addBrowseButton(
    QWidget* parent, const char* name, const QRect& geometry, const QString& accessibleName)
{
    auto* button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(QLatin1String(name));
    // A screen reader would read the caption as "dot dot dot".
    button->setAccessibleName(accessibleName);
    button->setGeometry(geometry);
    button->setFont(sansSerif(8.25, true));
    return button;
}

void TPX::load()
{
    // Replaces the plain title set in the constructor with one that includes the version.
    setWindowTitle(tr("Tessaphon") + QLatin1Char(' ') + QStringLiteral(TPX_VERSION));
    presets_.LoadPresets(*this);
}

void TPX::setPresetCaption(int preset, const QString& caption)
{
    ps(preset)->setText(caption);
    // The accessible name is updated with the caption so a screen reader hears the new name; an
    // empty caption on pre-set 2 reads "Pre-set 2".
    ps(preset)->setAccessibleName(presetButtonName(preset, caption));
}

// The number says which button it is, as the number beside it does; a
// pre-set without a name is read by its number alone.
QString TPX::presetButtonName(int preset, const QString& caption)
{
    if (caption.isEmpty())
        return tr("Pre-set %1").arg(preset);
    return tr("Pre-set %1: %2").arg(preset).arg(caption);
}

ParameterSet TPX::parameters() const
{
    // The field order here must match ParameterSet's, as setParameters reads the same six members
    // back into the same boxes.
    return { modulator->text(), carrier->text(), Outwav->text(), ChunkL->text(), Chunkover->text(),
        BandCount->text() };
}

void TPX::setParameters(const ParameterSet& parameters)
{
    modulator->setText(parameters.Modulator);
    carrier->setText(parameters.Carrier);
    Outwav->setText(parameters.Output);
    ChunkL->setText(parameters.ChunkLength);
    Chunkover->setText(parameters.ChunkOverlap);
    BandCount->setText(parameters.BandCount);
}

void TPX::presetClicked(int p)
{
    presets_.ApplyPreset(p, *this);
}

void TPX::ChunkCheck(bool& ok) const
{
    // Any verdict other than Passes leaves ok false.
    ok = judgeChunkLength(ChunkL->text()) == ChunkLengthVerdict::Passes;
}

void TPX::DoIt()
{
    const ParameterSet current = parameters();
    // Checked before startVocoder, so a stray control character never reaches a process; the
    // message names the field and the character.
    if (const std::optional<ControlCharacter> found = controlCharacterIn(current)) {
        platform_.errors.show(tr("vocoder not started"),
            tr("The %1 text holds %2, which Tessaphon does not pass on to vocoder in a file name or "
               "number.\nDelete it (in the field it may look like a space, or not show at all), then "
               "press Go again.")
                .arg(captionText(found->field), characterName(found->character)));
        return;
    }
    VocoderStart start = startVocoder(current, platform_.processes);
    if (!start.run) {
        // The quoted command is appended so the user can try the same run by hand.
        platform_.errors.show(tr("vocoder not started"),
            start.failure + QLatin1String("\n\n") + quotedVocoderCommand(kVocoderProgram, current));
        return;
    }
    // The table takes ownership of the run; the runs window then opens minimized only if it is not
    // already showing.
    runTable_->add(std::move(start.run));
    openRunsMinimized();
}

// The first run opens the runs window minimized, so the main window keeps
// the focus; an open runs window is left as the user has it.
void TPX::openRunsMinimized()
{
    openInstanceMinimized(runs_, [this] { return makeRuns(); });
}

Runs* TPX::makeRuns()
{
    return new Runs(*runTable_, platform_.errors);
}

void TPX::showRuns()
{
    showInstance(runs_, [this] { return makeRuns(); });
}

// No failure passes unseen: its row comes up in front.
void TPX::showFailedRun(int row)
{
    if (Runs* runs = showInstance(runs_, [this] { return makeRuns(); }))
        runs->select(row);
}

void TPX::OpenF(QString& name)
{
    // CMDialog1 opens with no file name each time; the last entry lists every
    // file, those without an extension too.
    static const QString filter = QStringLiteral("Waves (*.wav)|*.wav|All files (*.*)|*");
    name = platform_.files.chooseFile(this, tr("Open a .WAV file"), filter);
}

// A cancel empties the box as well: the box always shows the dialog's answer.
void TPX::browseInto(QLineEdit* box)
{
    QString name;
    OpenF(name);
    box->setText(name);
}

void TPX::showParams()
{
    // Params gets the preset store and this window as its PresetView, so it can read and write the
    // six fields and the captions.
    showInstance(params_, [this] { return new Params(presets_, *this, platform_.errors, this); });
}

void TPX::showReadMe()
{
    showInstance(readme_, [this] { return readme::open(platform_.errors, this); });
}

void TPX::goClicked()
{
    // ok starts false, so the notice path is taken unless ChunkCheck sets it.
    bool ok = false;
    ChunkCheck(ok);
    if (ok)
        DoIt();
    else if (ErrorForm* notice
        = showInstance(errorForm_, [this] { return new ErrorForm(platform_.beeper, this); }))
        notice->say(judgeChunkLength(ChunkL->text()));
}

void TPX::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the program: no other window stays behind.
    closeInstance(errorForm_);
    closeInstance(params_);
    closeInstance(readme_);
    closeInstance(runs_);
    // The base class accepts the event, so the main window closes after the others.
    QMainWindow::closeEvent(event);
}
