#include "presetstore.h"
#include "presetview.h"
#include "recorders.h"
#include "smallfilesystem.h"

#include <QtTest>

namespace {

class FakeView : public PresetView {
public:
    void setPresetCaption(int preset, const QString& caption) override { captions[preset - 1] = caption; }
    ParameterSet parameters() const override { return current; }
    void setParameters(const ParameterSet& parameters) override { current = parameters; }

    QStringList captions{"Pre-set", "Pre-set", "Pre-set", "Pre-set"};
    ParameterSet current;
};

QByteArray fourPresets()
{
    QByteArray bytes;
    for (int p = 1; p <= 4; ++p) {
        bytes += "Name " + QByteArray::number(p) + "\r\n";
        for (int f = 2; f <= 7; ++f)
            bytes += "p" + QByteArray::number(p) + "f" + QByteArray::number(f) + "\r\n";
    }
    return bytes;
}

// All 28 fields of the store's table, preset by preset.
QList<QByteArray> tableOf(const PresetStore& store)
{
    QList<QByteArray> fields;
    for (int p = 1; p <= 4; ++p)
        fields += QList<QByteArray>(store.preset(p).fields.begin(), store.preset(p).fields.end());
    return fields;
}

} // namespace

class TestFullFileSystem : public QObject {
    Q_OBJECT

private slots:
    void storingPresetsIntoAFullFileSystemChangesNothing_data();
    void storingPresetsIntoAFullFileSystemChangesNothing();
};

void TestFullFileSystem::storingPresetsIntoAFullFileSystemChangesNothing_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::newRow("over four presets") << fourPresets();
    QTest::newRow("first store, no file yet") << QByteArray();
}

void TestFullFileSystem::storingPresetsIntoAFullFileSystemChangesNothing()
{
    QFETCH(QByteArray, earlier);
    SmallFileSystem disk;
    if (!disk.mounted())
        QSKIP(qPrintable("no small file system to fill: " + disk.reason()));
    const QString fileName = disk.filePath("tpx.cfg");
    if (!earlier.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), earlier.size());
    }

    RecordingErrorReport errors;
    PresetStore store(errors, fileName);
    FakeView view;
    store.LoadPresets(view);
    QVERIFY(errors.messages.empty());
    const QList<QByteArray> tableBefore = tableOf(store);
    const QStringList captionsBefore = view.captions;
    const QStringList entriesBefore = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);

    QVERIFY(disk.fill());
    view.current = {"voice.wav", "synth.wav", "robot.wav", "1024", "512", "16"};
    QVERIFY(!store.StorePreset(2, "Robot", view));

    QCOMPARE(errors.messages.size(), std::size_t(1));
    const QString text = errors.messages.front().text;
    QVERIFY2(text.contains("tpx.cfg") && text.contains("could not be written") && text.contains("free some space"),
             qPrintable(text));
    QVERIFY2(text.contains("No space left on device"), qPrintable(text));

    QStringList entriesAfter = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
    entriesAfter.removeOne("filler");
    QCOMPARE(entriesAfter, entriesBefore);
    if (!earlier.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }
    QCOMPARE(tableOf(store), tableBefore);
    QCOMPARE(view.captions, captionsBefore);
}

QTEST_GUILESS_MAIN(TestFullFileSystem)
#include "test_fullfilesystem.moc"
