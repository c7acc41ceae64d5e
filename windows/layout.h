#pragma once

#include <QFont>
#include <QRect>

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

// A label of the given name and caption at the given place in its parent.
QLabel* addLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);
