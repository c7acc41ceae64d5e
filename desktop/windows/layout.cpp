/*
 * Holds the fonts and label placing that the dialogs share. sansSerif registers the substitute
 * faces once, then names the face. placeWindow fixes a window's place and size. addLabel and
 * setCaption both set a label's geometry and then widen it a pixel at a time until its caption
 * fits or it meets its parent's right edge.
 */
#include "desktop/windows/layout.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace {

const QString kFace = QStringLiteral("MS Sans Serif");

// Where the face is missing, faces of similar width keep every caption
// inside the box drawn for it; the style hint is the last resort.
void registerSubstitutes()
{
    // The lambda runs on the first call only, so the substitutes are inserted once however many
    // fonts are made.
    static const bool registered = [] {
        const QStringList substitutes { QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
            QStringLiteral("Nimbus Sans") };
        QFont::insertSubstitutions(kFace, substitutes);
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

QFont sansSerif(qreal pointSize, bool bold)
{
    registerSubstitutes();
    QFont font(kFace);
    // The hint lets Qt pick some sans-serif face when neither the face nor any substitute is
    // installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont windowDefaultFont()
{
    return sansSerif(8.25);
}

void placeWindow(QWidget* window, const QRect& frame)
{
    window->move(frame.topLeft());
    // A fixed size means the user cannot resize the window, and its controls keep their drawn
    // places.
    window->setFixedSize(frame.size());
}

namespace {

bool showsWholeCaption(const QLabel* label, int width)
{
    // A wrapped caption fits when the height it needs at this width is no more than the label has;
    // a one-line caption fits when its preferred width does.
    if (label->wordWrap())
        return label->heightForWidth(width) <= label->height();
    return label->sizeHint().width() <= width;
}

void widenToShowCaption(QLabel* label)
{
    // Room ends at the parent's right edge. For example, with a parent 200 wide and the label at x
    // 40, the label grows to 160 at most.
    const int room = label->parentWidget()->width() - label->x();
    int width = label->width();
    while (width < room && !showsWholeCaption(label, width))
        ++width;
    label->resize(width, label->height());
}

} // namespace

void nameAfterLabel(QWidget* field, QLabel* label)
{
    label->setBuddy(field);
    // The access-key ampersand and one trailing colon are dropped, so "&Name:" gives "Name".
    QString name = label->text().remove(QLatin1Char('&'));
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    field->setAccessibleName(name);
}

QLabel* addLabel(
    QWidget* parent, const char* name, const QString& caption, const QRect& geometry, const LabelLook& look)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(look.alignment);
    label->setWordWrap(look.wordWrap);
    if (look.font)
        label->setFont(*look.font);
    widenToShowCaption(label);
    return label;
}

void setCaption(QLabel* label, const QString& caption, const QRect& geometry)
{
    label->setText(caption);
    label->setGeometry(geometry);
    widenToShowCaption(label);
}
