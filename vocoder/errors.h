#pragma once

#include "engine/vocoderengine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Messages and the lines other programs read are the same in any locale: the
// vocoder runs in its own process under the C locale, but its units also run
// inside programs that set theirs (the fuzzers, the tests), where printf
// would write "16,0" and strerror speak German.

// A number with `decimals` digits after a full stop, such as "16.0".
inline std::string decimalText(double value, int decimals)
{
    char text[512]; // room for the largest double written out in full
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// The loudest input sample taken as sound, as messages write it: "1e10".
inline std::string loudestInputText()
{
    return "1e" + std::to_string(std::lround(std::log10(kLoudestInput)));
}

// The system's reason for an error number, in English.
inline std::string systemErrorText(int error)
{
    const char* text = strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

} // namespace vocoder::cli
