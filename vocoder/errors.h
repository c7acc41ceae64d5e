#pragma once

#include <stdexcept>

namespace vocoder::cli {

// Something wrong with the command line itself: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A sound file that cannot be read or written: exit status 1.
struct ProcessingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace vocoder::cli
