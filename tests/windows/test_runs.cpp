// The runs window over real vocoder processes: a stand-in vocoder script in a
// temporary folder, started by the main window's Go.

#include "presetstore.h"
#include "recorders.h"
#include "runs.h"
#include "stubvocoder.h"
#include "tpx.h"
#include "windowfixture.h"
#include "workingfolder.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

namespace {

constexpr int kWaitMs = 10000;

// Takes the URLs Qt's desktop services would open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Registers this object as the handler for file URLs, so opening one calls the slot named
    // "open" instead of starting an application. The slot is found by its name as a string, so
    // renaming it breaks the handler without any error at build time.
    UrlRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }
    // Unregisters the handler so that opens in later tests are not recorded by a destroyed object.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
    // Every URL passed to the handler, in the order it was opened.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// The main window in a temporary working folder, starting the stand-in
// vocoder for real.
struct RunsFixture {
    RunsFixture()
    {
        writeStubVocoder(programs.path());
        window = std::make_unique<TPX>(store, platform);
        window->show();
        QApplication::setActiveWindow(window.get());
    }
    ~RunsFixture()
    {
        folder.write("release", {}); // lets every waiting stand-in end
        window->close();
    }

    // Go with the given modulator text, which picks what the stand-in does.
    void go(const QString& behaviour, const QString& output = "out.wav") const
    {
        // The order here is modulator, carrier, output, chunk length, overlap and band count. The
        // command line the runs window shows puts the output last, after the three numbers.
        window->setParameters({ behaviour, "pad.wav", output, "512", "256", "16" });
        click(window.get(), "Go");
    }

    // Null while no runs window is shown; several tests check this before the first Go and after a
    // close.
    QWidget* runs() const { return shownWindow("Runs"); }
    QTreeView* list() const { return control<QTreeView>(runs(), "runList"); }
    QString cell(int row, int column) const { return list()->model()->index(row, column).data().toString(); }
    QString state(int row) const { return cell(row, RunTable::StateColumn); }
    int percent(int row) const
    {
        // The percentage comes from a role of its own, not from the cell's display text.
        return list()->model()->index(row, RunTable::ProgressColumn).data(RunTable::PercentRole).toInt();
    }
    bool waitForState(int row, const QString& expected) const
    {
        // Polls until the row has the expected state, checking for the window first because it may
        // be closed or not yet shown; gives false after kWaitMs.
        return QTest::qWaitFor([&] { return runs() && state(row) == expected; }, kWaitMs);
    }
    int selectedRow() const
    {
        const QModelIndexList rows = list()->selectionModel()->selectedRows();
        // Gives -1 unless exactly one row is selected, so a selection of several rows also fails
        // the comparisons.
        return rows.size() == 1 ? rows.front().row() : -1;
    }
    // Making column 0 current selects the whole row, which fills the details fields.
    void select(int row) const { list()->setCurrentIndex(list()->model()->index(row, 0)); }
    QString details(const char* name) const
    {
        // A details field is either a line edit or a plain text edit. The line edit is tried
        // first, and any other name must be a plain text edit.
        if (auto* line = runs()->findChild<QLineEdit*>(name))
            return line->text();
        return control<QPlainTextEdit>(runs(), name)->toPlainText();
    }
    bool enabled(const char* button) const { return control<QWidget>(runs(), button)->isEnabled(); }

    WorkingFolder folder;
    QTemporaryDir programs;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    SystemProcessStarter processes { { programs.path() } };
    ScriptedFileChooser files;
    // The platform holds the four recorders declared above it, and the window is given the
    // platform and the store.
    Platform platform { errors, beeper, processes, files };
    PresetStore store { errors };
    // Declared last so that it is destroyed first, before the store and platform it was given.
    std::unique_ptr<TPX> window;
};

} // namespace

class TestRuns : public QObject {
    Q_OBJECT

private slots:
    void firstGoOpensTheWindowMinimizedAndItStaysSoOnSuccess();
    void failedRunComesToTheFrontWithItsRowSelected_data();
    void failedRunComesToTheFrontWithItsRowSelected();
    void selectedRowShowsTheCommandAndWhatVocoderPrinted();
    void stopEndsTheRunAndLeavesNoFile();
    void runsGoOnSideBySideAndClearFinishedKeepsTheRunningOnes();
    void playAndShowInFolderOpenTheOutputAndItsFolder();
    void failureBringsBackAClosedRunsWindow();
    void closingTheMainWindowClosesTheRunsWindow();
    void runsOutliveTessaphon_data();
    void runsOutliveTessaphon();
};

void TestRuns::firstGoOpensTheWindowMinimizedAndItStaysSoOnSuccess()
{
    RunsFixture f;
    // No runs window exists before the first Go.
    QVERIFY(!f.runs());
    f.go("finish", "choir.out.wav");

    QWidget* runs = f.runs();
    QVERIFY(runs);
    QCOMPARE(runs->windowTitle(), QString("vocoder"));
    QVERIFY(runs->isMinimized());
    QVERIFY(!runs->isModal());
    // Who has the focus is not reported offscreen (every shown window takes
    // it there); under a window manager the main window keeps it.

    QVERIFY(f.waitForState(0, "Finished"));
    QCOMPARE(f.percent(0), 100);
    QCOMPARE(f.cell(0, RunTable::OutputColumn), QString("choir.out.wav"));
    QCOMPARE(f.cell(0, RunTable::ResultColumn), QString("7.02 s, 44100 Hz, stereo"));
    QVERIFY(!f.cell(0, RunTable::TimeColumn).isEmpty());
    QVERIFY(runs->isMinimized());
    QVERIFY(f.errors.messages.empty());

    // A second Go adds its row to the same window and leaves it minimized.
    f.go("finish", "second.wav");
    QCOMPARE(f.runs(), runs);
    QVERIFY(f.waitForState(1, "Finished"));
    QVERIFY(runs->isMinimized());
}

void TestRuns::failedRunComesToTheFrontWithItsRowSelected_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QStringList>("resultHolds");

    QTest::newRow("exit 1 with a message")
        << "fail"
        << QStringList { "MODULATOR 'pad.wav' cannot be read: No such file or directory\n"
                         "check the name, or choose the file with the ... button" };
    QTest::newRow("exit 0 without the output")
        << "nofile" << QStringList { "wrote no file", "out.wav", "usage: vocoder MODULATOR" };
    QTest::newRow("crash") << "crash" << QStringList { "signal 11" };
}

void TestRuns::failedRunComesToTheFrontWithItsRowSelected()
{
    QFETCH(QString, behaviour);
    QFETCH(QStringList, resultHolds);
    RunsFixture f;
    // A finished run in row 0 makes the failed run row 1, so the selection must move to that row
    // rather than stay on the first.
    f.go("finish", "first.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    f.go(behaviour);

    QVERIFY(f.waitForState(1, "Failed"));
    QWidget* runs = f.runs();
    QVERIFY(!runs->isMinimized());
    QCOMPARE(QApplication::activeWindow(), runs);
    QCOMPARE(f.selectedRow(), 1);
    const QString result = f.cell(1, RunTable::ResultColumn);
    for (const QString& part : resultHolds)
        QVERIFY2(result.contains(part), qPrintable(result));
    // A failed run has no output, so play stays disabled; stop is disabled because the run has
    // ended.
    QVERIFY(!f.enabled("play"));
    QVERIFY(!f.enabled("stop"));
    QVERIFY(f.errors.messages.empty());
}

void TestRuns::selectedRowShowsTheCommandAndWhatVocoderPrinted()
{
    RunsFixture f;
    f.window->setParameters({ "finish", "warm pad.wav", "it's out.wav", "512", "256", "16" });
    click(f.window.get(), "Go");
    QVERIFY(f.waitForState(0, "Finished"));
    f.select(0);

    const QString vocoder = QDir(f.programs.path()).filePath("vocoder");
    QCOMPARE(f.details("command"),
        "cd " + f.folder.path() + " && " + vocoder + " finish 'warm pad.wav' 512 256 16 'it'\\''s out.wav'");
    QCOMPARE(f.details("printed"),
        QString("vocoder: warning: 3 of 600 samples were past full scale and were clipped\n"
                "wrote 7.020 44100 2"));
    QVERIFY(f.enabled("play"));
    QVERIFY(!f.enabled("stop"));
}

void TestRuns::stopEndsTheRunAndLeavesNoFile()
{
    RunsFixture f;
    f.go("wait", "slow.wav");
    QVERIFY(QTest::qWaitFor([&] { return f.percent(0) == 30; }, kWaitMs));
    QCOMPARE(f.state(0), QString("Running"));
    QVERIFY(QFile::exists(f.folder.filePath(".slow.wav.part")));
    f.select(0);
    QVERIFY(f.enabled("stop"));
    QVERIFY(!f.enabled("play"));

    click(f.runs(), "stop");
    QVERIFY(f.waitForState(0, "Stopped"));
    QVERIFY(f.cell(0, RunTable::ResultColumn).contains("30 %"));
    // Hidden files are listed too, so the stopped run's .part file must be gone and nothing else
    // may be left.
    QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(f.runs()->isMinimized()); // stopping is no failure to show
    QVERIFY(!f.enabled("stop"));
}

void TestRuns::runsGoOnSideBySideAndClearFinishedKeepsTheRunningOnes()
{
    RunsFixture f;
    f.go("wait", "a.wav");
    f.go("fail");
    f.go("wait", "b.wav");
    // Row order follows the order of the Go clicks: a.wav, the failing run, then b.wav.
    QVERIFY(f.waitForState(1, "Failed"));
    QCOMPARE(f.state(0), QString("Running"));
    QCOMPARE(f.state(2), QString("Running"));

    // The fields stay free to edit while both run.
    control<QLineEdit>(f.window.get(), "modulator")->setText("edited.wav");
    QTest::mouseClick(f.window->ps(1), Qt::LeftButton);

    // The failed row counts as finished and is removed, while both running rows stay in their
    // order.
    click(f.runs(), "clearFinished");
    QCOMPARE(f.list()->model()->rowCount(), 2);
    QCOMPARE(f.cell(0, RunTable::OutputColumn), QString("a.wav"));
    QCOMPARE(f.cell(1, RunTable::OutputColumn), QString("b.wav"));

    f.folder.write("release", {});
    QVERIFY(f.waitForState(0, "Finished"));
    QVERIFY(f.waitForState(1, "Finished"));
    QCOMPARE(f.cell(0, RunTable::ResultColumn), QString("1.50 s, 22050 Hz, mono"));
    QVERIFY(QFile::exists(f.folder.filePath("a.wav")) && QFile::exists(f.folder.filePath("b.wav")));
    click(f.runs(), "clearFinished");
    QCOMPARE(f.list()->model()->rowCount(), 0);
}

void TestRuns::playAndShowInFolderOpenTheOutputAndItsFolder()
{
    RunsFixture f;
    QVERIFY(QDir(f.folder.path()).mkdir("takes"));
    f.go("finish", "takes/choir out.wav");
    QVERIFY(f.waitForState(0, "Finished"));
    f.select(0);

    // Created only after the run has finished, so the recorder catches just the three opens below.
    UrlRecorder urls;
    click(f.runs(), "play");
    click(f.runs(), "showInFolder");
    QTest::keyClick(f.list(), Qt::Key_Return); // Enter plays, as a double click does
    const QUrl file = QUrl::fromLocalFile(f.folder.filePath("takes/choir out.wav"));
    const QUrl folder = QUrl::fromLocalFile(f.folder.filePath("takes"));
    // Play opens the file and Show in Folder opens its folder, each as a local file URL; the space
    // in "choir out.wav" must survive. Enter opens the file a second time.
    QCOMPARE(urls.opened, QList<QUrl>({ file, folder, file }));
}

// The runs outlive their window: closed by the user, it comes back, with
// the row, when one of them fails.
void TestRuns::failureBringsBackAClosedRunsWindow()
{
    RunsFixture f;
    f.go("finish");
    f.go("late");
    QVERIFY(f.waitForState(0, "Finished"));
    // Closing the runs window leaves the runs going; only the window is gone.
    f.runs()->close();
    QVERIFY(!f.runs());

    f.folder.write("release", {});
    QVERIFY(f.waitForState(1, "Failed"));
    // The failure reopens the window in front, still holding the finished row 0.
    QVERIFY(!f.runs()->isMinimized());
    QCOMPARE(f.list()->model()->rowCount(), 2);
    QCOMPARE(f.selectedRow(), 1);
    QCOMPARE(f.cell(1, RunTable::ResultColumn), QString("OUTPUT cannot be written: the disk is full"));
}

void TestRuns::closingTheMainWindowClosesTheRunsWindow()
{
    RunsFixture f;
    f.go("finish");
    QVERIFY(f.waitForState(0, "Finished"));
    f.window->close();
    // Closing the main window must also close the runs window, not leave it open on its own.
    QVERIFY(!f.runs());
}

void TestRuns::runsOutliveTessaphon_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::newRow("File > Exit") << "exit";
    QTest::newRow("closing the main window") << "close";
}

// Tessaphon, as a program of its own, presses Go and leaves at once; the run
// it started goes on and writes its output afterwards.
void TestRuns::runsOutliveTessaphon()
{
    QFETCH(QString, leaving);
    WorkingFolder folder;
    QTemporaryDir programs;
    QVERIFY(writeStubVocoder(programs.path()));
    folder.write("tpx.cfg", QByteArray("\r\n").repeated(kFieldsPerPreset * 4));

    QProcess tessaphon;
    tessaphon.start(QDir(QCoreApplication::applicationDirPath()).filePath("exitdriver"),
        { programs.path(), leaving, "wait", "late.wav" });
    // The driver must end within kWaitMs while its run is still waiting for the release, which
    // shows that it did not wait for the run.
    QVERIFY2(tessaphon.waitForFinished(kWaitMs), "Tessaphon did not end");
    QCOMPARE(tessaphon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tessaphon.exitCode(), 0);

    // The run waits for its release, so Tessaphon ended without waiting for it.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(folder.filePath(".late.wav.part")); }, kWaitMs));
    QVERIFY(!QFile::exists(folder.filePath("late.wav")));
    // Only now can the run finish and rename its .part file to late.wav.
    folder.write("release", {});
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(folder.filePath("late.wav")); }, kWaitMs));
}

QTEST_MAIN(TestRuns)
#include "test_runs.moc"
