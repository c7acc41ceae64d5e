/*
 * Tests how PresetStore reads and writes tpx.cfg, which these tests lay out as four presets of
 * seven lines each: a name line followed by six parameter lines. Every test builds a fresh Fixture
 * and writes the file through its WorkingFolder using the helpers below. It then calls LoadPresets
 * to fill both the store and the FakeView's captions. Only after that does it call StorePreset or
 * ApplyPreset. Each check looks at the store's records, the view's captions and current
 * parameters, the bytes left on disk, and the messages collected by RecordingErrorReport.
 */
#include "fakeview.h"
#include "presetstore.h"
#include "recorders.h"
#include "workingfolder.h"

#include <QtTest>
#include <stdexcept>

// Registering ParameterSet lets it serve as a QTest data column in the table of
// textsWithLineBreaksAreNotStored.
Q_DECLARE_METATYPE(ParameterSet)

namespace {

// Seven lines for preset p: its name, then six values that say where they came from.
QList<QByteArray> presetLines(int p)
{
    QList<QByteArray> lines { "Name " + QByteArray::number(p) };
    for (int f = 2; f <= 7; ++f)
        lines << "p" + QByteArray::number(p) + "f" + QByteArray::number(f);
    return lines;
}

QList<QByteArray> fileLines(int count)
{
    QList<QByteArray> lines;
    // Whole presets are appended until there are at least count lines, then mid trims the surplus.
    // For count 10, presets 1 and 2 give 14 lines and 10 are kept, ending at "p2f3". For count 30,
    // presets 1 to 5 give 35 lines and 30 are kept, ending at "p5f2". Count 0 gives an empty list.
    for (int p = 1; lines.size() < count; ++p)
        lines << presetLines(p);
    return lines.mid(0, count);
}

QList<QByteArray> fieldsOf(const PresetRecord& record)
{
    // Copies the record's fields into a QList so QCOMPARE can set them directly against
    // presetLines or a list of empty lines.
    return QList<QByteArray>(record.fields.begin(), record.fields.end());
}

QByteArray crlf(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    // Every line gets its own CRLF, the last one included, so an empty list produces an empty file
    // and not a lone line break.
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// The members are built in declaration order, so errors exists before store is built with it. The
// tests write tpx.cfg through folder and expect LoadPresets to find it there.
struct Fixture {
    WorkingFolder folder;
    RecordingErrorReport errors;
    PresetStore store { errors };
    FakeView view;
};

} // namespace

class TestPresetStore : public QObject {
    Q_OBJECT

private slots:
    void loadsWholePresets_data();
    void loadsWholePresets();
    void keepsWhatWasReadWhenTheFileEndsInsideAPreset_data();
    void keepsWhatWasReadWhenTheFileEndsInsideAPreset();
    void missingFileIsAFirstStart();
    void unreadableFileIsReportedAndLeavesPresetsEmpty();
    void readsEveryLineEnding();
    void storeWritesAllLinesAndKeepsOtherPresetsByteForByte();
    void storeAfterPartialFileLosesNothingThatWasRead();
    void storeDropsLinesBeyondTheLast();
    void failedStoreChangesNothing();
    void textsWithLineBreaksAreNotStored_data();
    void textsWithLineBreaksAreNotStored();
    void applyCopiesFieldsIntoTheView();
    void presetNumbersOutsideOneToFourThrow_data();
    void presetNumbersOutsideOneToFourThrow();
};

void TestPresetStore::loadsWholePresets_data()
{
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<int>("presetsRead");

    QTest::newRow("7 lines fill preset 1") << 7 << 1;
    QTest::newRow("14 lines fill presets 1 and 2") << 14 << 2;
    QTest::newRow("21 lines fill presets 1 to 3") << 21 << 3;
    QTest::newRow("28 lines fill all four") << 28 << 4;
    QTest::newRow("30 lines: the last two are not used") << 30 << 4;
}

void TestPresetStore::loadsWholePresets()
{
    QFETCH(int, lineCount);
    QFETCH(int, presetsRead);
    Fixture f;
    f.folder.write("tpx.cfg", crlf(fileLines(lineCount)));

    f.store.LoadPresets(f.view);

    QVERIFY(f.errors.messages.empty());
    for (int p = 1; p <= 4; ++p) {
        const bool read = p <= presetsRead;
        // A preset the file did not reach keeps the caption "Pre-set" and seven empty fields;
        // QList<QByteArray>(7) is seven default-constructed, empty arrays.
        QCOMPARE(f.view.captions[p - 1], read ? QString("Name %1").arg(p) : QString("Pre-set"));
        QCOMPARE(fieldsOf(f.store.preset(p)), read ? presetLines(p) : QList<QByteArray>(7));
    }
    // Loading must leave the view's current parameters at their default; only ApplyPreset copies
    // fields into them.
    QCOMPARE(f.view.current, ParameterSet {});
}

void TestPresetStore::keepsWhatWasReadWhenTheFileEndsInsideAPreset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("brokenPreset");
    QTest::addColumn<int>("missingLine");
    QTest::addColumn<QList<QByteArray>>("readOfBroken");
    QTest::addColumn<QString>("brokenCaption");

    QTest::newRow("10 lines") << crlf(fileLines(10)) << 2 << 11 << presetLines(2).mid(0, 3) << "Name 2";
    QTest::newRow("7 lines and an empty line") << crlf(fileLines(7)) + "\r\n"
                                               << 2 << 9 << QList<QByteArray> { "" } << "";
    QTest::newRow("empty file") << QByteArray() << 1 << 1 << QList<QByteArray> {} << "Pre-set";
}

void TestPresetStore::keepsWhatWasReadWhenTheFileEndsInsideAPreset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, brokenPreset);
    QFETCH(int, missingLine);
    QFETCH(QList<QByteArray>, readOfBroken);
    QFETCH(QString, brokenCaption);
    Fixture f;
    f.folder.write("tpx.cfg", bytes);

    f.store.LoadPresets(f.view);

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    const QString message = f.errors.messages.front().text;
    // The single message must name the file, the first missing line number and the preset it
    // belonged to; QVERIFY2 prints the whole message when it does not.
    QVERIFY2(message.contains("tpx.cfg") && message.contains(QString("line %1").arg(missingLine))
            && message.contains(QString("pre-set %1").arg(brokenPreset)),
        qPrintable(message));
    QCOMPARE(f.view.captions[brokenPreset - 1], brokenCaption);
    for (int p = 1; p < brokenPreset; ++p)
        QCOMPARE(fieldsOf(f.store.preset(p)), presetLines(p));
    // The broken preset keeps the lines that were read, padded with empty lines up to seven; for
    // the 10-line row that is "Name 2", "p2f2", "p2f3" followed by four empty lines.
    QCOMPARE(
        fieldsOf(f.store.preset(brokenPreset)), readOfBroken + QList<QByteArray>(7 - readOfBroken.size()));
}

void TestPresetStore::missingFileIsAFirstStart()
{
    Fixture f;
    f.store.LoadPresets(f.view);

    QVERIFY(f.errors.messages.empty());
    QCOMPARE(f.view.captions, QStringList({ "Pre-set", "Pre-set", "Pre-set", "Pre-set" }));
}

void TestPresetStore::unreadableFileIsReportedAndLeavesPresetsEmpty()
{
    Fixture f;
    // A folder named tpx.cfg exists but cannot be read as a file, so, unlike a missing file, it
    // must produce an error.
    QVERIFY(QDir(f.folder.path()).mkdir("tpx.cfg"));

    f.store.LoadPresets(f.view);

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QVERIFY(f.errors.messages.front().text.contains("tpx.cfg"));
    QCOMPARE(f.view.captions, QStringList({ "Pre-set", "Pre-set", "Pre-set", "Pre-set" }));
}

void TestPresetStore::readsEveryLineEnding()
{
    Fixture f;
    const QList<QByteArray> lines = fileLines(14);
    // Line endings rotate CRLF, LF, CR, so a bare CR also has to end a line; for example "p1f3"
    // ends with "\r" and must not run into "p1f4".
    const QByteArray endings[] = { "\r\n", "\n", "\r" };
    QByteArray bytes;
    for (int i = 0; i < lines.size(); ++i)
        bytes += lines[i] + endings[i % 3];
    f.folder.write("tpx.cfg", bytes);

    f.store.LoadPresets(f.view);

    QVERIFY(f.errors.messages.empty());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(f.store.preset(i / 7 + 1).field(i % 7 + 1), lines[i]);
}

void TestPresetStore::storeWritesAllLinesAndKeepsOtherPresetsByteForByte()
{
    Fixture f;
    QList<QByteArray> lines = fileLines(28);
    // Index 15 is preset 3, field 2, and index 22 is preset 4, field 2. Bytes that are not UTF-8
    // and a line of spaces must both come back unchanged when only preset 2 is stored.
    lines[15] = "caf\xe9 \xff latin-1, not UTF-8";
    lines[22] = "   ";
    f.folder.write("tpx.cfg", crlf(lines));
    f.store.LoadPresets(f.view);

    f.view.current = { "voice one.wav", "synth.wav", "out.wav", "1024", "512", "16" };
    QVERIFY(f.store.StorePreset(2, "Robot", f.view));

    QList<QByteArray> expected = lines;
    const QList<QByteArray> stored { "Robot", "voice one.wav", "synth.wav", "out.wav", "1024", "512", "16" };
    // Preset 2 takes indices 7 to 13, with its name at index 7.
    for (int field = 0; field < 7; ++field)
        expected[7 + field] = stored[field];
    // The whole file is rewritten with CRLF endings. Every preset other than 2 must match the
    // loaded bytes exactly.
    QCOMPARE(f.folder.read("tpx.cfg"), crlf(expected));
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Robot", "Name 3", "Name 4" }));
    QVERIFY(f.errors.messages.empty());
}

void TestPresetStore::storeAfterPartialFileLosesNothingThatWasRead()
{
    Fixture f;
    f.folder.write("tpx.cfg", crlf(fileLines(10)));
    f.store.LoadPresets(f.view);

    f.view.current = { "m", "c", "o", "8", "4", "2" };
    QVERIFY(f.store.StorePreset(3, "Third", f.view));

    QList<QByteArray> expected = fileLines(10);
    // The 10 lines read are kept, and four empty lines complete preset 2 (indices 10 to 13).
    // Preset 3 follows, then seven empty lines for preset 4, giving 28 lines in all.
    expected << QList<QByteArray>(4) << QList<QByteArray> { "Third", "m", "c", "o", "8", "4", "2" }
             << QList<QByteArray>(7);
    QCOMPARE(f.folder.read("tpx.cfg"), crlf(expected));
    // Preset 4's caption is expected to become empty, not "Pre-set", once its empty name line is
    // part of the file.
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Name 2", "Third", "" }));
}

void TestPresetStore::storeDropsLinesBeyondTheLast()
{
    Fixture f;
    f.folder.write("tpx.cfg", crlf(fileLines(30)));
    f.store.LoadPresets(f.view);

    QVERIFY(f.store.StorePreset(1, "Name 1", f.view));

    QList<QByteArray> expected = fileLines(28);
    for (int field = 1; field < 7; ++field)
        expected[field] = "";
    QCOMPARE(f.folder.read("tpx.cfg"), crlf(expected));
}

void TestPresetStore::failedStoreChangesNothing()
{
    Fixture f;
    const QByteArray original = crlf(fileLines(28));
    f.folder.write("tpx.cfg", original);
    f.store.LoadPresets(f.view);
    // Preset 2 is copied before the failed store so the store's own record can be compared
    // afterwards.
    const PresetRecord before = f.store.preset(2);

    UnwritableFolder readOnly(f.folder.path());
    // holds() is false when the folder stays writable despite its flags; the test is skipped then,
    // because the store would succeed.
    if (!readOnly.holds())
        QSKIP("this file system lets the folder be written whatever its flags");
    f.view.current = { "m", "c", "o", "8", "4", "2" };
    // StorePreset returns false and reports one error naming the file. The file, the record in
    // memory and the captions must all stay as they were loaded.
    QVERIFY(!f.store.StorePreset(2, "New", f.view));

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QVERIFY(f.errors.messages.front().text.contains("tpx.cfg"));
    QCOMPARE(f.folder.read("tpx.cfg"), original);
    QCOMPARE(fieldsOf(f.store.preset(2)), fieldsOf(before));
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Name 2", "Name 3", "Name 4" }));
}

void TestPresetStore::textsWithLineBreaksAreNotStored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ParameterSet>("parameters");
    QTest::addColumn<QString>("caption");

    // The caption column is the label the error must name for the field that holds the line break:
    // "Name" for the name, "Modulator", or "Band Count".
    const ParameterSet plain { "m.wav", "c.wav", "o.wav", "512", "256", "16" };
    ParameterSet modulator = plain;
    modulator.Modulator = "voice\nnew.wav";
    ParameterSet bands = plain;
    // A lone carriage return is rejected the same way as a line feed.
    bands.BandCount = "16\r";

    QTest::newRow("line feed in the name") << "Two\nlines" << plain << "Name";
    QTest::newRow("line feed in a file name") << "Robot" << modulator << "Modulator";
    QTest::newRow("carriage return in a number") << "Robot" << bands << "Band Count";
}

void TestPresetStore::textsWithLineBreaksAreNotStored()
{
    QFETCH(QString, name);
    QFETCH(ParameterSet, parameters);
    QFETCH(QString, caption);
    Fixture f;
    const QByteArray original = crlf(fileLines(28));
    f.folder.write("tpx.cfg", original);
    f.store.LoadPresets(f.view);

    f.view.current = parameters;
    // The text is refused before anything is written, so the file bytes and preset 1 stay exactly
    // as loaded.
    QVERIFY(!f.store.StorePreset(1, name, f.view));

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QVERIFY2(f.errors.messages.front().text.contains(caption), qPrintable(f.errors.messages.front().text));
    QCOMPARE(f.folder.read("tpx.cfg"), original);
    QCOMPARE(fieldsOf(f.store.preset(1)), presetLines(1));
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Name 2", "Name 3", "Name 4" }));
}

void TestPresetStore::applyCopiesFieldsIntoTheView()
{
    Fixture f;
    f.folder.write("tpx.cfg", crlf(fileLines(14)));
    f.store.LoadPresets(f.view);

    f.store.ApplyPreset(2, f.view);
    // Fields 2 to 7 of the preset go into the view's six parameters in file order.
    QCOMPARE(f.view.current, ParameterSet({ "p2f2", "p2f3", "p2f4", "p2f5", "p2f6", "p2f7" }));

    f.store.ApplyPreset(3, f.view);
    // Only 14 lines were loaded, so preset 3 has empty fields, and applying it resets the view to
    // a default ParameterSet.
    QCOMPARE(f.view.current, ParameterSet {});
}

void TestPresetStore::presetNumbersOutsideOneToFourThrow_data()
{
    QTest::addColumn<int>("p");
    QTest::newRow("zero") << 0;
    QTest::newRow("five") << 5;
    QTest::newRow("negative") << -1;
}

void TestPresetStore::presetNumbersOutsideOneToFourThrow()
{
    QFETCH(int, p);
    Fixture f;
    const QByteArray original = crlf(fileLines(28));
    f.folder.write("tpx.cfg", original);
    f.store.LoadPresets(f.view);
    f.view.current = { "a", "b", "c", "d", "e", "f" };

    // Preset numbers 0, 5 and -1 throw std::out_of_range from both calls, and neither the view nor
    // the file may change.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.store.ApplyPreset(p, f.view));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.store.StorePreset(p, "x", f.view));

    QCOMPARE(f.view.current, ParameterSet({ "a", "b", "c", "d", "e", "f" }));
    QCOMPARE(f.folder.read("tpx.cfg"), original);
}

QTEST_GUILESS_MAIN(TestPresetStore)
#include "test_presetstore.moc"
