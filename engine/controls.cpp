/*
 * Writes a control's limits, and the unit after them, as text for messages and help; rangeText
 * builds on the other two functions.
 */
#include "engine/controls.h"

#include <charconv>

namespace vocoder {

std::string_view unitText(Unit unit)
{
    switch (unit) {
    case Unit::Milliseconds:
        return "ms";
    case Unit::Hertz:
        return "Hz";
    case Unit::DecibelsPerOctave:
        return "dB per octave";
    case Unit::Semitones:
        return "semitones";
    case Unit::Decibels:
        return "dB";
    case Unit::Frames:
        return "frames";
    case Unit::Cents:
        return "cents";
    case Unit::Octaves:
        return "octaves";
    // Unit::None falls through to the empty view below, so no unit is written after the number.
    case Unit::None:
        break;
    }
    return {};
}

std::string shortestText(double value)
{
    char text[32]; // room for any double in its shortest form
    // With no format given, to_chars writes the shortest form that reads back the same, in the C
    // locale whatever the program's locale, so 2000.0 gives "2000".
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string rangeText(const Control& control)
{
    std::string text = "from " + shortestText(control.lowest) + " to " + shortestText(control.highest);
    // A unitless control reads only "from 1 to 256", with no trailing space.
    if (const std::string_view unit = unitText(control.unit); !unit.empty())
        text.append(" ").append(unit);
    return text;
}

} // namespace vocoder
