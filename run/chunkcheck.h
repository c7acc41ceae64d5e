#pragma once

#include <QString>

// True when the chunk-length text, read as a whole number, is a power of two
// from 2 to 16384. Texts that are no whole number fail instead of raising.
bool chunkLengthPasses(const QString& chunkLength);
