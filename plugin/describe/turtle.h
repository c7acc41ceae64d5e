#pragma once

// Small pieces of Turtle, the language LV2 bundles are described in.

#include <string>
#include <string_view>
#include <vector>

namespace tessaphon::lv2 {

// A string literal, quoted and escaped.
std::string literal(std::string_view text);

// A number as a decimal literal ("80.0", "-12.0", "0.875"), which hosts read
// as a float, or as an integer literal ("16") for integer ports.
std::string decimal(double value);
std::string integer(double value);

// "[\n  a ;\n  b\n] , [\n ..." : blank nodes of statements, indented by
// `indent` spaces, each node's statements joined by " ;".
std::string blankNodes(const std::vector<std::vector<std::string>>& nodes, int indent);

} // namespace tessaphon::lv2
