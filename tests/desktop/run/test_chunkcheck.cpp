/*
 * Checks judgeChunkLength's verdict on a chunk length typed as text, and the command line
 * quotedVocoderCommand builds from a ParameterSet. The verdict rows show that the text is rounded
 * half to even before it is judged. A value past 16 bits is OutOfRange, and any other value that
 * is not a positive power of two is NotAPowerOfTwo, unreadable text included. The command rows
 * show the texts passed unchanged, each quoted as a word of its own when needed.
 */
#include "desktop/run/chunkcheck.h"
#include "desktop/run/vocodercommand.h"

#include <QtTest>

// Lets ParameterSet serve as a column type in the command line rows.
Q_DECLARE_METATYPE(ParameterSet)

class TestChunkCheck : public QObject {
    Q_OBJECT

private slots:
    void judgesChunkLength_data();
    void judgesChunkLength();
    void commandLineJoinsTextsUnchanged_data();
    void commandLineJoinsTextsUnchanged();
};

void TestChunkCheck::judgesChunkLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ChunkLengthVerdict>("verdict");

    using V = ChunkLengthVerdict;
    QTest::newRow("16384") << "16384" << V::Passes;
    QTest::newRow("8192") << "8192" << V::Passes;
    QTest::newRow("2") << "2" << V::Passes;
    // The rows trace rounding: 15.6 goes to 16 and passes, 2.5 goes to the even 2 and passes, and
    // 6.5 goes to the even 6 and fails.
    QTest::newRow("15.6 rounds to 16") << "15.6" << V::Passes;
    QTest::newRow("leading space") << " 64" << V::Passes;
    QTest::newRow("2.5 rounds to 2") << "2.5" << V::Passes;
    QTest::newRow("6.5 rounds to 6") << "6.5" << V::NotAPowerOfTwo;
    QTest::newRow("1 halves to a half") << "1" << V::NotAPowerOfTwo;
    QTest::newRow("0") << "0" << V::NotAPowerOfTwo;
    QTest::newRow("-4") << "-4" << V::NotAPowerOfTwo;
    // -32768 fits in 16 bits, so it is judged NotAPowerOfTwo, while -40000 does not fit and is
    // OutOfRange.
    QTest::newRow("-32768, the least 16-bit number") << "-32768" << V::NotAPowerOfTwo;
    QTest::newRow("3") << "3" << V::NotAPowerOfTwo;
    QTest::newRow("1000") << "1000" << V::NotAPowerOfTwo;
    // Texts that cannot be read get NotAPowerOfTwo, not a verdict of their own.
    QTest::newRow("empty") << "" << V::NotAPowerOfTwo;
    QTest::newRow("abc") << "abc" << V::NotAPowerOfTwo;
    QTest::newRow("32768 is past 16 bits") << "32768" << V::OutOfRange;
    QTest::newRow("65536") << "65536" << V::OutOfRange;
    QTest::newRow("-40000") << "-40000" << V::OutOfRange;
    // 32767.5 rounds to the even 32768, which is past 16 bits.
    QTest::newRow("32767.5 rounds past 16 bits") << "32767.5" << V::OutOfRange;
}

void TestChunkCheck::judgesChunkLength()
{
    QFETCH(QString, text);
    QFETCH(ChunkLengthVerdict, verdict);
    QCOMPARE(judgeChunkLength(text), verdict);
}

void TestChunkCheck::commandLineJoinsTextsUnchanged_data()
{
    QTest::addColumn<ParameterSet>("parameters");
    QTest::addColumn<QString>("line");

    // The order is program, modulator, carrier, the three numbers, and then the output, which is
    // the ParameterSet's third text.
    QTest::newRow("output comes last") << ParameterSet { "a.wav", "b.wav", "c.wav", "512", "256", "16" }
                                       << "vocoder a.wav b.wav 512 256 16 c.wav";
    // An empty text becomes '' so that it still takes its own place on the line.
    QTest::newRow("empty texts stay words of their own")
        << ParameterSet { "", "", "", "512", "", "" } << "vocoder '' '' 512 '' '' ''";
    // " 64" keeps its space and 15.6 is not rounded; the number rules apply only to the verdict.
    QTest::newRow("texts as typed") << ParameterSet { "my voice.wav", "b.wav", "c.wav", " 64", "15.6", "8" }
                                    << "vocoder 'my voice.wav' b.wav ' 64' 15.6 8 c.wav";
}

void TestChunkCheck::commandLineJoinsTextsUnchanged()
{
    QFETCH(ParameterSet, parameters);
    QFETCH(QString, line);
    QCOMPARE(quotedVocoderCommand("vocoder", parameters), line);
}

// No application object is made, since neither check needs an event loop.
QTEST_APPLESS_MAIN(TestChunkCheck)
#include "test_chunkcheck.moc"
