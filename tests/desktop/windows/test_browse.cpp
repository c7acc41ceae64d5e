/*
 * Checks that each of the three browse buttons asks the platform's file chooser for a file under
 * one title and filter, and puts the answer in its own box. An empty answer is a cancelled
 * chooser, and it also goes into the box. MainWindowFixture's os.files records every request and
 * hands back the queued answers. The last test builds the real QFileDialog through makeFileDialog.
 * It checks that the dialog opens any name in the working folder and that it splits the filter
 * into captions and patterns.
 */
#include "desktop/platform/filechooser.h"
#include "tests/desktop/windows/windowfixture.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kTitle = QStringLiteral("Open a .WAV file");
// The filter pairs each caption with its pattern, separated by bars. The dialog shows "Waves
// (*.wav)" and "All files (*.*)" and lists files by "*.wav" and "*".
const QString kFilter = QStringLiteral("Waves (*.wav)|*.wav|All files (*.*)|*");

} // namespace

class TestBrowse : public QObject {
    Q_OBJECT

private slots:
    void buttonPutsTheAnswerInItsBox_data();
    void buttonPutsTheAnswerInItsBox();
    void everyButtonAsksTheSameQuestion();
    void realDialogOpensAnyNameInTheWorkingFolder();
};

void TestBrowse::buttonPutsTheAnswerInItsBox_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("answer");

    // Each button fills one box: mod fills the modulator, Command1 the carrier and Command2 the
    // output. An empty answer is what a cancelled chooser gives back.
    QTest::newRow("modulator chosen") << "mod"
                                      << "modulator"
                                      << "/music/voice.wav";
    QTest::newRow("carrier chosen") << "Command1"
                                    << "carrier"
                                    << "/music/synth pad.wav";
    QTest::newRow("output named anew") << "Command2"
                                       << "Outwav"
                                       << "/music/not yet there.wav";
    QTest::newRow("modulator cancelled") << "mod"
                                         << "modulator"
                                         << "";
    QTest::newRow("carrier cancelled") << "Command1"
                                       << "carrier"
                                       << "";
    QTest::newRow("output cancelled") << "Command2"
                                      << "Outwav"
                                      << "";
}

void TestBrowse::buttonPutsTheAnswerInItsBox()
{
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QString, answer);

    MainWindowFixture fixture;
    auto* text = control<QLineEdit>(fixture.window.get(), box);
    // The box already holds a name before the click, so the cancelled rows show that an empty
    // answer replaces that name rather than leaving it.
    QTest::keyClicks(text, "earlier.wav");
    fixture.os.files.answers = { answer };

    click(fixture.window.get(), button);

    QCOMPARE(text->text(), answer);
    QCOMPARE(fixture.os.files.requests.size(), std::size_t(1));
    QCOMPARE(fixture.os.files.requests[0].title, kTitle);
    QCOMPARE(fixture.os.files.requests[0].filter, kFilter);
    QVERIFY(fixture.errors.messages.empty());
}

void TestBrowse::everyButtonAsksTheSameQuestion()
{
    MainWindowFixture fixture;
    // Answers are handed out in the order of the clicks. The modulator gets /a.wav and then
    // /d.wav, the carrier /b.wav and the output /c.wav.
    fixture.os.files.answers = { "/a.wav", "/b.wav", "/c.wav", "/d.wav" };

    for (const char* button : { "mod", "Command1", "Command2", "mod" })
        click(fixture.window.get(), button);

    QCOMPARE(fixture.os.files.requests.size(), std::size_t(4));
    for (const ChooseRequest& request : fixture.os.files.requests) {
        QCOMPARE(request.title, kTitle);
        QCOMPARE(request.filter, kFilter);
    }
    QCOMPARE(control<QLineEdit>(fixture.window.get(), "modulator")->text(), QString("/d.wav"));
    QCOMPARE(control<QLineEdit>(fixture.window.get(), "carrier")->text(), QString("/b.wav"));
    QCOMPARE(control<QLineEdit>(fixture.window.get(), "Outwav")->text(), QString("/c.wav"));
}

void TestBrowse::realDialogOpensAnyNameInTheWorkingFolder()
{
    WorkingFolder folder;
    const std::unique_ptr<QFileDialog> dialog(makeFileDialog(nullptr, kTitle, kFilter));

    QCOMPARE(dialog->windowTitle(), kTitle);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // AnyFile lets the dialog accept a name that no file has yet, which the output box needs.
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
    // Canonical paths compare equal even where one of the two paths goes through a symbolic link.
    QCOMPARE(QFileInfo(dialog->directory().path()).canonicalFilePath(),
        QFileInfo(folder.path()).canonicalFilePath());

    // The user reads the captions; the dialog lists by the patterns.
    auto* types = control<QComboBox>(dialog.get(), "fileTypeCombo");
    QCOMPARE(types->count(), 2);
    QCOMPARE(types->itemText(0), QString("Waves (*.wav)"));
    QCOMPARE(types->itemText(1), QString("All files (*.*)"));
    QCOMPARE(types->currentIndex(), 0);
    auto* listing = dialog->findChild<QFileSystemModel*>();
    QVERIFY(listing);
    QCOMPARE(listing->nameFilters(), QStringList { "*.wav" });
    // Choosing the second caption switches the listing to that caption's pattern.
    dialog->selectNameFilter(dialog->nameFilters().at(1));
    QCOMPARE(listing->nameFilters(), QStringList { "*" });

    // No earlier name is offered, and a name for a file still to be made is taken.
    auto* name = control<QLineEdit>(dialog.get(), "fileNameEdit");
    QVERIFY(name->text().isEmpty());
    dialog->show();
    QTest::keyClicks(name, "new take.wav");
    QTest::mouseClick(
        control<QDialogButtonBox>(dialog.get(), "buttonBox")->button(QDialogButtonBox::Open), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles(), QStringList { folder.filePath("new take.wav") });
}

QTEST_MAIN(TestBrowse)
#include "test_browse.moc"
