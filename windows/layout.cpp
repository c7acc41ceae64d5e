#include "layout.h"

#include <QStringList>

namespace {

const QString kFace = QStringLiteral("MS Sans Serif");

// Where the face is missing, faces of similar width keep every caption
// inside the box drawn for it; the style hint is the last resort.
void registerSubstitutes()
{
    static const bool registered = [] {
        const QStringList substitutes{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                      QStringLiteral("Arimo"), QStringLiteral("Arial"), QStringLiteral("Nimbus Sans")};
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
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont windowDefaultFont() { return sansSerif(8.25); }
