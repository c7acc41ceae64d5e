/*
 * Builds the chunk-length notice as a word-wrapped caption over a default Ok button that closes
 * the window, all laid out in twips, and sounds the given beeper from the constructor, so every
 * form made beeps once.
 */
#include "errorform.h"

#include "beeper.h"
#include "layout.h"

#include <QLabel>
#include <QPushButton>

ErrorForm::ErrorForm(Beeper& beeper, QWidget* parent)
    : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("ErrorForm"));
    setWindowTitle(tr("Error!"));
    setFont(windowDefaultFont());
    placeWindow(this, twipsRect(4890, 4140, 2415, 1275));

    Label1 = addLabel(this, "Label1", tr("Chunk Length Must Be  A Power of 2"),
        twipsRect(120, 120, 2175, 495),
        { .alignment = Qt::AlignHCenter | Qt::AlignTop, .wordWrap = true, .font = sansSerif(9.75, true) });

    ok = new QPushButton(tr("Ok"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(twipsRect(480, 720, 1455, 495));
    ok->setDefault(true);
    ok->setFocus();
    connect(ok, &QPushButton::clicked, this, &QWidget::close);

    // Beeps as the form is built, before any caller shows it.
    beeper.beep();
}
