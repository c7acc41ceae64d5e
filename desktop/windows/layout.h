#pragma once

#include <QFont>
#include <QRect>
#include <optional>

class QLabel;
class QString;
class QWidget;

// Window layouts are drawn in twips: 15 twips to one pixel.
constexpr int twips(int value)
{
    return value / 15;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return { twips(left), twips(top), twips(width), twips(height) };
}

// "MS Sans Serif" at the given size, or the system's sans-serif face where
// that font is not installed.
QFont sansSerif(qreal pointSize, bool bold = false);

// The face and size every window uses unless a control sets its own.
QFont windowDefaultFont();

// Puts a window where it is drawn, with its client area fixed at that size.
void placeWindow(QWidget* window, const QRect& frame);

// How a label shows its caption, where it differs from the usual: one line,
// on the left, in its window's font.
struct LabelLook {
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wordWrap = false;
    std::optional<QFont> font = std::nullopt;
};

// A label of the given name, caption and look at the given place in its
// parent. The boxes were drawn for a narrow face; where a wider one stands in,
// a caption that would be cut off widens its box to the right just enough to
// show it whole, as far as the parent reaches. Place and height stay.
QLabel* addLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry,
    const LabelLook& look = {});

// The field takes the label's caption, without its colon, as its name for a
// screen reader, and the label's access key, where it has one, moves the
// focus to the field.
void nameAfterLabel(QWidget* field, QLabel* label);

// Gives a label another caption, back at the place drawn for it and widened
// as addLabel widens it.
void setCaption(QLabel* label, const QString& caption, const QRect& geometry);
