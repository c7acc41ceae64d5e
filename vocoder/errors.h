#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vocoder::cli {

// Something wrong with the command line itself: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A sound file that cannot be read or written: exit status 1.
struct ProcessingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A text as messages show it: in single quotes, with control characters
// written out ("\n", "\x1b"), so that every message stays on one line and a
// name cannot move the terminal's cursor.
inline std::string quotedText(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            quoted += "\\n";
        else if (c == '\t')
            quoted += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            quoted += escaped;
        } else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace vocoder::cli
