/*
 * Tests the read-me window that the main window's menu entry opens over tpx.txt in the fixture's
 * folder. Each test builds a fixture around the file's bytes, triggers the entry, and finds the
 * shown window by its object name. The cases cover how the bytes are decoded and shown, where the
 * controls stand, that the view can't be edited but can be copied, and that the file is read again
 * only once the window has closed. They also check that Escape closes it, and that a missing file,
 * or a folder in its place, gives one error message and no window.
 */
#include "desktop/platform/textfile.h"
#include "tests/desktop/windows/windowfixture.h"

#include <QClipboard>
#include <QPushButton>
#include <QTextEdit>

namespace {

// Starts the main window fixture with tpx.txt holding the given bytes.
struct ReadMeFixture : MainWindowFixture {
    explicit ReadMeFixture(const QByteArray& readMe)
        : MainWindowFixture({ { "tpx.txt", readMe } })
    { }

    // Gives null when no read-me window is shown, so each test checks the result with QVERIFY
    // before using it.
    QWidget* openReadMe() const
    {
        trigger("mnu_readme");
        return shownWindow("readme");
    }
};

QTextEdit* view(QWidget* readme)
{
    return control<QTextEdit>(readme, "readtxt");
}

} // namespace

class TestReadMe : public QObject {
    Q_OBJECT

private slots:
    void showsTheFileAsPlainText_data();
    void showsTheFileAsPlainText();
    void controlsStandWhereDrawn();
    void viewIsReadOnlyButSelectableAndCopyable();
    void readsTheFileOnlyWhenOpening();
    void escapeClosesTheWindow();
    void unreadableFileGivesAMessageAndNoWindow_data();
    void unreadableFileGivesAMessageAndNoWindow();
};

void TestReadMe::showsTheFileAsPlainText_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");

    QTest::newRow("markup stays as typed") << QByteArray("<b>bold</b>") << "<b>bold</b>";
    QTest::newRow("entities stay as typed") << QByteArray("a &amp; b &lt;") << "a &amp; b &lt;";
    // Each CR LF pair becomes one line break, so the blank middle line survives and the text ends
    // with a break.
    QTest::newRow("CR LF lines") << QByteArray("First\r\n\r\nThird\r\n") << "First\n\nThird\n";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x80\x93 na\xc3\xafve")
                           << QString::fromUtf8("café – naïve");
    // The lone 0xE9 byte can't be valid UTF-8, so the whole file is taken as Latin-1, where 0xE9
    // is é and 0xA9 is ©.
    QTest::newRow("not UTF-8, read as Latin-1")
        << QByteArray("caf\xe9 \xa9 1999") << QString::fromUtf8("café © 1999");
    QTest::newRow("empty file") << QByteArray() << "";
}

void TestReadMe::showsTheFileAsPlainText()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);

    ReadMeFixture fixture(file);
    QWidget* readme = fixture.openReadMe();
    QVERIFY(readme);
    QCOMPARE(readme->windowTitle(), QString("About - tpx.txt"));
    QCOMPARE(view(readme)->toPlainText(), shown);
    QVERIFY(fixture.errors.messages.empty());
}

void TestReadMe::controlsStandWhereDrawn()
{
    ReadMeFixture fixture("Read me.");
    QWidget* readme = fixture.openReadMe();
    QVERIFY(readme);
    // The expected size is the drawn one divided by fifteen: 6690 / 15 gives 446 and 5535 / 15
    // gives 369.
    QCOMPARE(readme->size(), QSize(6690 / 15, 5535 / 15));
    QCOMPARE(view(readme)->geometry(), px(240, 120, 6135, 4575));
    auto* closebut = control<QPushButton>(readme, "closebut");
    QCOMPARE(closebut->geometry(), px(2520, 4920, 1335, 495));
    QCOMPARE(closebut->text(), QString("&Close"));

    const QFont font = view(readme)->document()->defaultFont();
    QCOMPARE(font.family(), QString("MS Sans Serif"));
    QCOMPARE(font.pointSizeF(), 8.5);

    QCOMPARE(readme->focusWidget(), view(readme));
    const QStringList drawnOrder = { "readtxt", "closebut" };
    QCOMPARE(focusOrder(readme, drawnOrder), drawnOrder);
}

void TestReadMe::viewIsReadOnlyButSelectableAndCopyable()
{
    ReadMeFixture fixture("Keep this text.");
    QWidget* readme = fixture.openReadMe();
    QVERIFY(readme);
    QTextEdit* text = view(readme);

    // Typed letters and Backspace must both leave the text as it was, so neither reaches the
    // document.
    QTest::keyClicks(text, "typed");
    QTest::keyClick(text, Qt::Key_Backspace);
    QCOMPARE(text->toPlainText(), QString("Keep this text."));

    // Ctrl+Home, then Shift+End, selects the whole single line, which Ctrl+C must then put on the
    // clipboard.
    QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(text->textCursor().selectedText(), QString("Keep this text."));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("Keep this text."));
}

void TestReadMe::readsTheFileOnlyWhenOpening()
{
    ReadMeFixture fixture("First version.");
    QWidget* readme = fixture.openReadMe();
    QVERIFY(readme);

    fixture.folder.write("tpx.txt", "Second version.");
    // A second trigger while the window is shown gives back the same window and keeps its first
    // text, although the file has changed.
    QCOMPARE(fixture.openReadMe(), readme);
    QCOMPARE(shownWindows("readme").size(), 1);
    QCOMPARE(view(readme)->toPlainText(), QString("First version."));

    // The file is read again only after the window has closed.
    click(readme, "closebut");
    QVERIFY(shownWindows("readme").isEmpty());

    QWidget* reopened = fixture.openReadMe();
    QVERIFY(reopened);
    QCOMPARE(view(reopened)->toPlainText(), QString("Second version."));
}

void TestReadMe::escapeClosesTheWindow()
{
    ReadMeFixture fixture("Read me.");
    QWidget* readme = fixture.openReadMe();
    QVERIFY(readme);
    QApplication::setActiveWindow(readme);
    QTest::keyClick(view(readme), Qt::Key_Escape);
    QVERIFY(!shownWindow("readme"));
    // Escape closes only the read-me window; the main window stays shown.
    QVERIFY(fixture.window->isVisible());
}

void TestReadMe::unreadableFileGivesAMessageAndNoWindow_data()
{
    QTest::addColumn<bool>("folderInstead");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << false << "No such file or directory";
    QTest::newRow("a folder of that name") << true << "it is a folder, not a file";
}

void TestReadMe::unreadableFileGivesAMessageAndNoWindow()
{
    QFETCH(bool, folderInstead);
    QFETCH(QString, reason);

    MainWindowFixture fixture;
    // A folder named tpx.txt makes the read fail with a reason of its own, not the missing-file
    // one.
    if (folderInstead)
        QVERIFY(QDir(fixture.folder.path()).mkdir("tpx.txt"));

    fixture.trigger("mnu_readme");

    QVERIFY(shownWindows("readme").isEmpty());
    QCOMPARE(fixture.errors.messages.size(), std::size_t(1));
    const QString message = fixture.errors.messages[0].text;
    // The message text goes into the failure output, so a mismatch shows what was actually said.
    QVERIFY2(message.contains(displayPath("tpx.txt")), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY(fixture.window->isVisible());
}

QTEST_MAIN(TestReadMe)
#include "test_readme.moc"
