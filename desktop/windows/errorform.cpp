#include "desktop/windows/errorform.h"

#include "desktop/platform/beeper.h"
#include "desktop/windows/layout.h"

#include <QLabel>
#include <QPushButton>

namespace {

const QRect kLabelPlace = twipsRect(120, 120, 2175, 495);

// The rule's own notice stands for every text the rule refuses; only a
// number too large to be read at all is told apart, since "a power of 2"
// would be wrong for 32768.
QString captionFor(ChunkLengthVerdict verdict)
{
    if (verdict == ChunkLengthVerdict::OutOfRange)
        return ErrorForm::tr("Chunk Length Must Be From 2 to 16384");
    return ErrorForm::tr("Chunk Length Must Be  A Power of 2");
}

} // namespace

ErrorForm::ErrorForm(Beeper& beeper, QWidget* parent)
    : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("ErrorForm"));
    setWindowTitle(tr("Error!"));
    setFont(windowDefaultFont());
    placeWindow(this, twipsRect(4890, 4140, 2415, 1275));

    Label1 = addLabel(this, "Label1", captionFor(ChunkLengthVerdict::NotAPowerOfTwo), kLabelPlace,
        { .alignment = Qt::AlignHCenter | Qt::AlignTop, .wordWrap = true, .font = sansSerif(9.75, true) });

    ok = new QPushButton(tr("Ok"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(twipsRect(480, 720, 1455, 495));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QWidget::close);

    beeper.beep();
}

void ErrorForm::say(ChunkLengthVerdict verdict)
{
    const QString caption = captionFor(verdict);
    if (Label1->text() != caption)
        setCaption(Label1, caption, kLabelPlace);
}
