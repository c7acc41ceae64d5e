#pragma once

#include <QFont>
#include <QRect>

// Window layouts are drawn in twips: 15 twips to one pixel.
constexpr int twips(int value) { return value / 15; }

inline QRect twipsRect(int left, int top, int width, int height)
{
    return {twips(left), twips(top), twips(width), twips(height)};
}

// "MS Sans Serif" at the given size, or the system's sans-serif face where
// that font is not installed.
QFont sansSerif(qreal pointSize, bool bold = false);

// The face and size every window uses unless a control sets its own.
QFont windowDefaultFont();
