/*
 * Asks for a preset number and a name, then hands both, with the main window, to
 * PresetStore::StorePreset. The number is read back from the text of an editable combo box that
 * lists 1 to kPresetCount, so a typed number counts the same as a chosen one. A number outside
 * that range is refused with a message through ErrorReport, and the dialog stays open. The dialog
 * closes only when the store reports that it stored the preset.
 */
#include "desktop/windows/params.h"

#include "common/wholenumber.h"
#include "desktop/platform/errorreport.h"
#include "desktop/presets/presetstore.h"
#include "desktop/windows/layout.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The busy pointer for as long as the object lives, so every way out of a
// slot puts the arrow back.
class BusyPointer {
public:
    // Override cursors stack in QApplication, so the set here pairs with the one restore in the
    // destructor; copying is deleted so that no copy could restore a second time.
    BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { QApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// A preset's name fills one line of "tpx.cfg" and the caption of its button.
constexpr int kNameLength = 12;

} // namespace

Params::Params(PresetStore& presets, PresetView& mainWindow, ErrorReport& errors, QWidget* parent)
    : QWidget(parent, Qt::Dialog)
    , presets_(presets)
    , mainWindow_(mainWindow)
    , errors_(errors)
{
    setObjectName(QStringLiteral("Params"));
    setWindowTitle(tr("Program a Pre-Set"));
    setFont(sansSerif(9.75));
    placeWindow(this, twipsRect(2730, 2385, 3960, 2700));

    buildControls();
    setFocusOrder();

    connect(prog, &QPushButton::clicked, this, &Params::programPreset);
    connect(canc, &QPushButton::clicked, this, &QWidget::close);
}

void Params::buildControls()
{
    Label3 = addLabel(this, "Label3", tr("Program the current parameters to a pre-set"),
        twipsRect(360, 120, 3375, 495), { .alignment = Qt::AlignHCenter | Qt::AlignTop, .wordWrap = true });

    Label2 = addLabel(this, "Label2", tr("Pre-set Number"), twipsRect(360, 840, 1575, 255));

    pscombo = new QComboBox(this);
    pscombo->setObjectName(QStringLiteral("pscombo"));
    pscombo->setGeometry(twipsRect(2640, 840, 495, 360));
    pscombo->setEditable(true);
    // What the user types is a number to use, not a new entry for the list.
    pscombo->setInsertPolicy(QComboBox::NoInsert);
    // The entries are plain numbers, so chosenPreset can parse the box's text whether it was
    // picked or typed.
    for (int p = 1; p <= kPresetCount; ++p)
        pscombo->addItem(QString::number(p));

    Label1 = addLabel(this, "Label1", tr("Name"), twipsRect(360, 1440, 735, 255));

    NewCap = new QLineEdit(this);
    NewCap->setObjectName(QStringLiteral("NewCap"));
    NewCap->setGeometry(twipsRect(2040, 1440, 1575, 375));
    // The field takes no more than kNameLength characters.
    NewCap->setMaxLength(kNameLength);

    prog = new QPushButton(tr("&Program!"), this);
    prog->setObjectName(QStringLiteral("prog"));
    prog->setGeometry(twipsRect(360, 2160, 1455, 375));
    prog->setFont(sansSerif(9.75, true));

    canc = new QPushButton(tr("&Cancel"), this);
    canc->setObjectName(QStringLiteral("canc"));
    canc->setGeometry(twipsRect(2160, 2160, 1455, 375));

    // Each field takes its label's caption as its accessible name, and the label becomes its
    // buddy.
    nameAfterLabel(pscombo, Label2);
    nameAfterLabel(NewCap, Label1);
    prog->setAccessibleDescription(tr("Store the current parameters under this name as this pre-set"));
}

void Params::setFocusOrder()
{
    // Focus starts on the name, then goes to the number, Program! and Cancel, although the number
    // stands above the name.
    setTabOrder(NewCap, pscombo);
    setTabOrder(pscombo, prog);
    setTabOrder(prog, canc);
    NewCap->setFocus();
}

std::optional<int> Params::chosenPreset() const
{
    // The text is parsed rather than the current index read, since the box is editable. For
    // example, typed "3" gives 3, "0" gives none since it is below 1, and any text toWholeNumber
    // does not accept gives none.
    const QByteArray typed = pscombo->currentText().toUtf8();
    const WholeNumber number = toWholeNumber(std::string_view(typed.constData(), typed.size()));
    if (!number.ok() || number.value < 1 || number.value > kPresetCount)
        return std::nullopt;
    return number.value;
}

void Params::programPreset()
{
    // Held to the end of the slot, so the arrow comes back on the early return as well as after
    // StorePreset.
    const BusyPointer busy;
    const std::optional<int> p = chosenPreset();
    if (!p) {
        errors_.show(tr("Pre-set not stored"),
            tr("Pre-set number must be 1, 2, 3 or 4.\n"
               "Choose one of them in the list, then click Program! again."));
        return;
    }
    // When the store reports failure, the dialog stays open with its number and name, ready for
    // another try.
    if (presets_.StorePreset(*p, NewCap->text(), mainWindow_))
        close();
}
