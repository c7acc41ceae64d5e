/*
 * Tests two free functions with data tables. chunkLengthPasses judges the text typed for a chunk
 * length. vocoderCommandLine joins a ParameterSet into a single command line without changing any
 * of its texts.
 */
#include "chunkcheck.h"
#include "vocodercommand.h"

#include <QtTest>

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
    QTest::addColumn<bool>("passes");

    // Among the rows, only 2, 16, 64, 8192 and 16384 (after rounding) pass. Zero, negatives, 3,
    // 1000 and 32768 fail, as do empty text and text that is not a number.
    QTest::newRow("16384") << "16384" << true;
    QTest::newRow("8192") << "8192" << true;
    QTest::newRow("2") << "2" << true;
    QTest::newRow("15.6 rounds to 16") << "15.6" << true;
    QTest::newRow("leading space") << " 64" << true;
    QTest::newRow("2.5 rounds to 2") << "2.5" << true;
    // Read together with the 2.5 row, a half rounds to the even neighbour: 2.5 becomes 2, which
    // passes, and 6.5 becomes 6, which fails.
    QTest::newRow("6.5 rounds to 6") << "6.5" << false;
    QTest::newRow("32768 is past 16 bits") << "32768" << false;
    QTest::newRow("1 halves to a half") << "1" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("-4") << "-4" << false;
    QTest::newRow("3") << "3" << false;
    QTest::newRow("1000") << "1000" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("abc") << "abc" << false;
}

void TestChunkCheck::judgesChunkLength()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QCOMPARE(chunkLengthPasses(text), passes);
}

void TestChunkCheck::commandLineJoinsTextsUnchanged_data()
{
    QTest::addColumn<ParameterSet>("parameters");
    QTest::addColumn<QString>("line");

    // The output file goes last, after the three numbers: modulator, carrier, the numbers, then
    // the output.
    QTest::newRow("output comes last") << ParameterSet { "a.wav", "b.wav", "c.wav", "512", "256", "16" }
                                       << "vocoder a.wav b.wav 512 256 16 c.wav";
    // Each empty text still gets its separating space, so two empty fields before 512 leave three
    // spaces after "vocoder".
    QTest::newRow("empty texts leave their spaces")
        << ParameterSet { "", "", "", "512", "", "" } << "vocoder   512   ";
    // Texts are neither quoted nor trimmed: the space inside "my voice.wav" and the leading space
    // of " 64" appear as typed.
    QTest::newRow("texts as typed") << ParameterSet { "my voice.wav", "b.wav", "c.wav", " 64", "15.6", "8" }
                                    << "vocoder my voice.wav b.wav  64 15.6 8 c.wav";
}

void TestChunkCheck::commandLineJoinsTextsUnchanged()
{
    QFETCH(ParameterSet, parameters);
    QFETCH(QString, line);
    QCOMPARE(vocoderCommandLine(parameters), line);
}

QTEST_APPLESS_MAIN(TestChunkCheck)
#include "test_chunkcheck.moc"
