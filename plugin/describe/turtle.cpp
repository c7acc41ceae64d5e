/*
 * Turns text and numbers into Turtle literals, and lists of statements into blank nodes, for the
 * describer to join into a bundle's description. Each function builds its string on its own, and
 * the literal functions throw std::invalid_argument on input they cannot write.
 */
#include "plugin/describe/turtle.h"

#include "engine/controls.h"

#include <cmath>
#include <stdexcept>

namespace tessaphon::lv2 {

std::string literal(std::string_view text)
{
    std::string literal = "\"";
    for (char c : text) {
        // A quote or backslash gets a backslash before it, so a"b is written as "a\"b".
        if (c == '"' || c == '\\')
            literal += '\\';
        // A line break is refused rather than escaped, and nothing is returned.
        if (c == '\n')
            throw std::invalid_argument("a one-line literal holds a line break");
        literal += c;
    }
    return literal + "\"";
}

std::string decimal(double value)
{
    std::string text = vocoder::shortestText(value);
    // When the shortest text has no point, ".0" is added, so 80 gives "80.0" and 0.875 stays as it
    // is.
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string integer(double value)
{
    // Any fraction throws, so 2.5 is refused; NaN is refused too, since it never equals its
    // rounding.
    if (value != std::round(value))
        throw std::invalid_argument(
            "an integer port's value " + vocoder::shortestText(value) + " has a fraction");
    return vocoder::shortestText(value);
}

std::string blankNodes(const std::vector<std::vector<std::string>>& nodes, int indent)
{
    const std::string outer(std::size_t(indent), ' ');
    const std::string inner = outer + "    ";
    std::string text;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        // Each node after the first opens on the line where the last one closed. For nodes {a, b}
        // and {c} at indent 0, the result is "[\n    a ;\n    b\n] , [\n    c\n]". No nodes give
        // an empty string.
        text += n == 0 ? "[\n" : " , [\n";
        for (std::size_t s = 0; s < nodes[n].size(); ++s)
            text += inner + nodes[n][s] + (s + 1 < nodes[n].size() ? " ;\n" : "\n");
        text += outer + "]";
    }
    return text;
}

} // namespace tessaphon::lv2
