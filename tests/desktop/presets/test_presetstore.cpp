/*
 * Drives PresetStore over a real tpx.cfg file in a WorkingFolder. A FakeView records the captions
 * and current parameters, and a RecordingErrorReport collects every message. The file holds four
 * presets of seven lines each, a name and then six fields, and presetLines and fileLines build
 * that content so the expected bytes can be written down exactly. The tests load first and then
 * check whole, short and over-long files, every line ending, stores that rewrite all 28 lines, and
 * stores that are refused or fail. A store after a failed read is refused until the file reads
 * whole again.
 */
#include "desktop/platform/textfile.h"
#include "desktop/presets/presetstore.h"
#include "tests/support/fakeview.h"
#include "tests/support/recorders.h"
#include "tests/support/withoutroot.h"
#include "tests/support/workingfolder.h"

#include <QtTest>
#include <memory>
#include <stdexcept>

// Lets ParameterSet serve as a column type in the QTest data tables.
Q_DECLARE_METATYPE(ParameterSet)

namespace {

// Seven lines for preset p: its name, then six values that say where they came from.
QList<QByteArray> presetLines(int p)
{
    // For example, presetLines(2) gives "Name 2" followed by "p2f2" through "p2f7". The numbering
    // starts at f2 because the name is field 1.
    QList<QByteArray> lines { "Name " + QByteArray::number(p) };
    for (int f = 2; f <= 7; ++f)
        lines << "p" + QByteArray::number(p) + "f" + QByteArray::number(f);
    return lines;
}

QList<QByteArray> fileLines(int count)
{
    QList<QByteArray> lines;
    // Whole presets are appended until there are at least count lines, and then the list is cut.
    // fileLines(10) builds 14 lines and keeps 10, so preset 2 ends after its third line. Past 28
    // lines the numbering runs on, so fileLines(30) ends with "Name 5" and "p5f2".
    for (int p = 1; lines.size() < count; ++p)
        lines << presetLines(p);
    return lines.mid(0, count);
}

QList<QByteArray> fieldsOf(const PresetRecord& record)
{
    // Copies the record's fields into a QList so that QCOMPARE can compare them with presetLines
    // output.
    return QList<QByteArray>(record.fields.begin(), record.fields.end());
}

QByteArray crlf(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    // Every line, the last included, ends in CR LF, so the file ends with a line break.
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// Members are built in declaration order, so errors exists before store takes a reference to it.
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
    void storeAfterTheFirstReadWritesOnlyOverAFileReadWhole_data();
    void storeAfterTheFirstReadWritesOnlyOverAFileReadWhole();
    void readsEveryLineEnding();
    void storeRewritesAllLinesAndKeepsOtherPresetsByteForByte_data();
    void storeRewritesAllLinesAndKeepsOtherPresetsByteForByte();
    void failedStoreChangesNothing();
    void storeThatDoesNotReadBackFails();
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

    // The rows show that a preset is read only when all seven of its lines are present.
    QTest::newRow("7 lines fill preset 1") << 7 << 1;
    QTest::newRow("14 lines fill presets 1 and 2") << 14 << 2;
    QTest::newRow("21 lines fill presets 1 to 3") << 21 << 3;
    QTest::newRow("28 lines fill all four") << 28 << 4;
    // The two lines past the 28th are ignored without any message, since the test expects none.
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
        // A preset that was not read keeps the caption "Pre-set" and seven empty fields;
        // QList<QByteArray>(7) holds seven empty byte arrays.
        QCOMPARE(f.view.captions[p - 1], read ? QString("Name %1").arg(p) : QString("Pre-set"));
        QCOMPARE(fieldsOf(f.store.preset(p)), read ? presetLines(p) : QList<QByteArray>(7));
    }
    // Loading leaves the view's current parameters at their defaults.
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

    // Exactly one message, naming the file, the missing line and the broken preset.
    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    const QString message = f.errors.messages.front().text;
    QVERIFY2(message.contains("tpx.cfg") && message.contains(QString("line %1").arg(missingLine))
            && message.contains(QString("pre-set %1").arg(brokenPreset)),
        qPrintable(message));
    QCOMPARE(f.view.captions[brokenPreset - 1], brokenCaption);
    for (int p = 1; p < brokenPreset; ++p)
        QCOMPARE(fieldsOf(f.store.preset(p)), presetLines(p));
    // The broken preset holds what was read, padded with empty fields to seven.
    QCOMPARE(
        fieldsOf(f.store.preset(brokenPreset)), readOfBroken + QList<QByteArray>(7 - readOfBroken.size()));
}

void TestPresetStore::storeAfterTheFirstReadWritesOnlyOverAFileReadWhole_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason");

    // reason is the text that follows "could not be read: " in the load message; the missing file
    // gives none, because it is reported as no error at all.
    QTest::newRow("missing: a first start") << "missing"
                                            << "";
    QTest::newRow("a folder in its place") << "folder"
                                           << "it is a folder, not a file";
    QTest::newRow("no permission to read it") << "permission"
                                              << "Permission denied";
}

// A file that exists but cannot be read still holds the user's presets: a
// store must not replace them with the empty ones in the table, until the
// file has been mended and read whole.
void TestPresetStore::storeAfterTheFirstReadWritesOnlyOverAFileReadWhole()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    Fixture f;
    const QByteArray original = crlf(fileLines(28));
    const QString path = f.folder.filePath("tpx.cfg");
    // Held only in the permission case, so that its effect lasts to the end of the test. The test
    // is skipped with reason() as its message when holds() is false.
    std::unique_ptr<WithoutRoot> user;
    if (obstacle == "folder") {
        QVERIFY(QDir(f.folder.path()).mkdir("tpx.cfg"));
    } else if (obstacle == "permission") {
        f.folder.write("tpx.cfg", original);
        user = std::make_unique<WithoutRoot>(f.folder.path());
        if (!user->holds())
            QSKIP(qPrintable(user->reason()));
        // The file is there but cannot be read, which gives the "Permission denied" that the
        // reason column expects.
        QVERIFY(makeWriteOnly(path));
    }

    f.store.LoadPresets(f.view);
    // Whatever the obstacle, the load leaves all four captions at "Pre-set".
    QCOMPARE(f.view.captions, QStringList({ "Pre-set", "Pre-set", "Pre-set", "Pre-set" }));
    f.view.current = { "m.wav", "c.wav", "o.wav", "8", "4", "2" };
    const QList<QByteArray> stored { "Robot", "m.wav", "c.wav", "o.wav", "8", "4", "2" };

    if (obstacle == "missing") {
        QVERIFY(f.errors.messages.empty());
        QVERIFY(f.store.StorePreset(2, "Robot", f.view));
        // A missing file is a first start: the store writes all 28 lines, with preset 2 filled and
        // the others empty. The empty names read back make their captions empty strings.
        QCOMPARE(f.folder.read("tpx.cfg"), crlf(QList<QByteArray>(7) + stored + QList<QByteArray>(14)));
        QCOMPARE(f.view.captions, QStringList({ "", "Robot", "", "" }));
        QVERIFY(f.errors.messages.empty());
        return;
    }

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QCOMPARE(f.errors.messages[0].title, QString("Pre-sets not read"));
    QVERIFY2(f.errors.messages[0].text.contains(displayPath("tpx.cfg") + " could not be read: " + reason),
        qPrintable(f.errors.messages[0].text));

    // The refusal adds a second message that carries the read failure's reason and says that
    // nothing was written.
    QVERIFY(!f.store.StorePreset(2, "Robot", f.view));
    QCOMPARE(f.errors.messages.size(), std::size_t(2));
    QCOMPARE(f.errors.messages[1].title, QString("Pre-set not stored"));
    const QString refusal = f.errors.messages[1].text;
    QVERIFY2(refusal.contains(reason) && refusal.contains("Nothing was written"), qPrintable(refusal));
    QCOMPARE(f.view.captions, QStringList({ "Pre-set", "Pre-set", "Pre-set", "Pre-set" }));
    // No temporary or other file is left beside tpx.cfg.
    QCOMPARE(QDir(f.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "tpx.cfg" });

    // Once the file reads again, the next store reads it first and keeps every other preset.
    if (obstacle == "folder") {
        QVERIFY(QDir(f.folder.path()).rmdir("tpx.cfg"));
        f.folder.write("tpx.cfg", original);
    } else {
        // Restoring owner read and write lets the next store read the file.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // Only preset 2's lines, indices 7 to 13, change; the other three presets come back as the
    // original file had them.
    QVERIFY(f.store.StorePreset(2, "Robot", f.view));
    QList<QByteArray> expected = fileLines(28);
    for (int field = 0; field < 7; ++field)
        expected[7 + field] = stored[field];
    QCOMPARE(f.folder.read("tpx.cfg"), crlf(expected));
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Robot", "Name 3", "Name 4" }));
    // The successful store adds no message.
    QCOMPARE(f.errors.messages.size(), std::size_t(2));
}

void TestPresetStore::readsEveryLineEnding()
{
    Fixture f;
    const QList<QByteArray> lines = fileLines(14);
    // The endings rotate by line index, so CR LF, a lone LF and a lone CR each end lines in both
    // presets.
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

void TestPresetStore::storeRewritesAllLinesAndKeepsOtherPresetsByteForByte_data()
{
    QTest::addColumn<QList<QByteArray>>("before");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QList<QByteArray>>("after");
    QTest::addColumn<QStringList>("captions");

    const ParameterSet current { "voice one.wav", "synth.wav", "out.wav", "1024", "512", "16" };
    const QList<QByteArray> stored { "Robot", "voice one.wav", "synth.wav", "out.wav", "1024", "512", "16" };
    // Pads the lines to 28, empty ones included, and then puts the stored name and six values over
    // preset p's seven lines.
    const auto storedInto = [&stored](QList<QByteArray> lines, int p) {
        lines.resize(28);
        for (int field = 0; field < 7; ++field)
            lines[(p - 1) * 7 + field] = stored[field];
        return lines;
    };

    QList<QByteArray> unusual = fileLines(28);
    // Index 15 is preset 3's first field, and index 22 is preset 4's first field. Preset 2 is the
    // one stored, so these lines must come back byte for byte: Latin-1 bytes, and spaces alone.
    unusual[15] = "caf\xe9 \xff latin-1, not UTF-8";
    unusual[22] = "   ";
    QTest::newRow("28 lines, not UTF-8 and blank ones kept")
        << unusual << 2 << storedInto(unusual, 2) << QStringList({ "Name 1", "Robot", "Name 3", "Name 4" });
    // The load reports preset 2 as broken, yet the store still writes 28 lines. Preset 2's name is
    // kept as read, and preset 4's empty name gives an empty caption.
    QTest::newRow("10 lines: what was read stays, the rest is empty") << fileLines(
        10) << 3 << storedInto(fileLines(10), 3) << QStringList({ "Name 1", "Name 2", "Robot", "" });
    QTest::newRow("30 lines: the last two go") << fileLines(30) << 1 << storedInto(fileLines(28), 1)
                                               << QStringList({ "Robot", "Name 2", "Name 3", "Name 4" });
}

void TestPresetStore::storeRewritesAllLinesAndKeepsOtherPresetsByteForByte()
{
    QFETCH(QList<QByteArray>, before);
    QFETCH(int, preset);
    QFETCH(QList<QByteArray>, after);
    QFETCH(QStringList, captions);
    Fixture f;
    f.folder.write("tpx.cfg", crlf(before));
    f.store.LoadPresets(f.view);
    // The 10-line row already reports a message on load; the store must add none to it.
    const std::size_t loadMessages = f.errors.messages.size();

    f.view.current = { "voice one.wav", "synth.wav", "out.wav", "1024", "512", "16" };
    QVERIFY(f.store.StorePreset(preset, "Robot", f.view));

    QCOMPARE(f.folder.read("tpx.cfg"), crlf(after));
    for (int p = 1; p <= 4; ++p)
        QCOMPARE(fieldsOf(f.store.preset(p)), after.mid((p - 1) * 7, 7));
    QCOMPARE(f.view.captions, captions);
    QCOMPARE(f.errors.messages.size(), loadMessages);
}

void TestPresetStore::failedStoreChangesNothing()
{
    Fixture f;
    const QByteArray original = crlf(fileLines(28));
    f.folder.write("tpx.cfg", original);
    f.store.LoadPresets(f.view);
    // A copy of preset 2, taken so the failed store can be shown to have left it alone.
    const PresetRecord before = f.store.preset(2);

    UnwritableFolder readOnly(f.folder.path());
    // The test is skipped where the folder's flags do not stop writes.
    if (!readOnly.holds())
        QSKIP("this file system lets the folder be written whatever its flags");
    f.view.current = { "m", "c", "o", "8", "4", "2" };
    // The store fails with one message naming tpx.cfg. The file, preset 2 and the captions all
    // stay as they were.
    QVERIFY(!f.store.StorePreset(2, "New", f.view));

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QVERIFY(f.errors.messages.front().text.contains("tpx.cfg"));
    QCOMPARE(f.folder.read("tpx.cfg"), original);
    QCOMPARE(fieldsOf(f.store.preset(2)), fieldsOf(before));
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Name 2", "Name 3", "Name 4" }));
}

// The file is written, but the program cannot read it back (the write keeps
// the file's permissions): the store says so instead of claiming success.
void TestPresetStore::storeThatDoesNotReadBackFails()
{
    Fixture f;
    const QString path = f.folder.filePath("tpx.cfg");
    f.folder.write("tpx.cfg", crlf(fileLines(28)));
    // The read is allowed to succeed during the load, and makeWriteOnly follows it, so the store
    // goes ahead and writes but cannot read back.
    WithoutRoot user(f.folder.path());
    if (!user.holds())
        QSKIP(qPrintable(user.reason()));
    f.store.LoadPresets(f.view);
    QVERIFY(makeWriteOnly(path));

    f.view.current = { "m", "c", "o", "8", "4", "2" };
    // The store returns false even though the write happened, with one message titled "Pre-set not
    // read back".
    QVERIFY(!f.store.StorePreset(2, "New", f.view));

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QCOMPARE(f.errors.messages[0].title, QString("Pre-set not read back"));
    const QString message = f.errors.messages[0].text;
    QVERIFY2(message.contains("Pre-set 2 was written to " + displayPath("tpx.cfg"))
            && message.contains("Permission denied"),
        qPrintable(message));
    // The captions keep the old names, since the new one was never read back.
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "Name 2", "Name 3", "Name 4" }));

    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QList<QByteArray> expected = fileLines(28);
    const QList<QByteArray> second { "New", "m", "c", "o", "8", "4", "2" };
    for (int field = 0; field < 7; ++field)
        expected[7 + field] = second[field];
    // Once the file is readable, it shows that preset 2 was written.
    QCOMPARE(f.folder.read("tpx.cfg"), crlf(expected));

    // Readable again: the next store goes through and both names show.
    QVERIFY(f.store.StorePreset(3, "Third", f.view));
    QCOMPARE(f.view.captions, QStringList({ "Name 1", "New", "Third", "Name 4" }));
    // No message beyond the first.
    QCOMPARE(f.errors.messages.size(), std::size_t(1));
}

void TestPresetStore::textsWithLineBreaksAreNotStored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ParameterSet>("parameters");
    QTest::addColumn<QString>("caption");

    // Each row puts a line feed or a carriage return in one text. caption is the label the message
    // must name: "Name", "Modulator" or "Band Count".
    const ParameterSet plain { "m.wav", "c.wav", "o.wav", "512", "256", "16" };
    ParameterSet modulator = plain;
    modulator.Modulator = "voice\nnew.wav";
    ParameterSet bands = plain;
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
    // The store is refused before writing: one message, and the file, preset 1 and the captions
    // are unchanged.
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

    // Only the six fields after the name go into the view.
    f.store.ApplyPreset(2, f.view);
    QCOMPARE(f.view.current, ParameterSet({ "p2f2", "p2f3", "p2f4", "p2f5", "p2f6", "p2f7" }));

    // A 14-line file leaves preset 3 empty, and applying it gives a ParameterSet equal to the
    // default one.
    f.store.ApplyPreset(3, f.view);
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

    // Both calls throw std::out_of_range for 0, 5 and -1. Neither call touches the view or the
    // file.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.store.ApplyPreset(p, f.view));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, f.store.StorePreset(p, "x", f.view));

    QCOMPARE(f.view.current, ParameterSet({ "a", "b", "c", "d", "e", "f" }));
    QCOMPARE(f.folder.read("tpx.cfg"), original);
}

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPresetStore)
#include "test_presetstore.moc"
