#pragma once

#include <QString>

// How Go judges the chunk-length text, read as a whole number: it passes when
// it is a power of two from 2 to 16384. Every other number fails by that
// rule, and so does a text that is no number at all; a number past the
// 16-bit range (-32768 to 32767) cannot be read as one and is out of range.
enum class ChunkLengthVerdict { Passes, NotAPowerOfTwo, OutOfRange };

ChunkLengthVerdict judgeChunkLength(const QString& chunkLength);
