#include "desktop/run/chunkcheck.h"

#include "common/wholenumber.h"

ChunkLengthVerdict judgeChunkLength(const QString& chunkLength)
{
    const QByteArray utf8 = chunkLength.toUtf8();
    const WholeNumber number = toWholeNumber(std::string_view(utf8.constData(), utf8.size()));
    if (number.error == WholeNumberError::Overflow)
        return ChunkLengthVerdict::OutOfRange;
    if (!number.ok())
        return ChunkLengthVerdict::NotAPowerOfTwo;

    // Halving in single precision until at most 1 lands on exactly 1 only for
    // powers of two; it always halves at least once, so 1 itself fails.
    float x = number.value;
    do
        x /= 2;
    while (x > 1);
    return x == 1 ? ChunkLengthVerdict::Passes : ChunkLengthVerdict::NotAPowerOfTwo;
}
