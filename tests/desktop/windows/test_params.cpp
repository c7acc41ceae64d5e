/*
 * Checks the Program a Pre-Set dialog: its layout and focus, how it reads the pre-set number, and
 * what it writes to "tpx.cfg". ParamsFixture starts the main window over four stored presets and
 * types six current values into its boxes. openParams then opens the dialog from the menu.
 * Pressing Program rewrites the chosen preset's seven lines with the new name and the current
 * values, leaves the other presets byte for byte, and renames the matching button. A bad number,
 * or a file that cannot be written or read back, gives one message, keeps the dialog open with
 * what was typed, and leaves no override cursor.
 */
#include "desktop/platform/errorreport.h"
#include "desktop/platform/textfile.h"
#include "tests/desktop/windows/windowfixture.h"
#include "tests/support/withoutroot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Seven lines per preset; preset 4's name is not UTF-8, so only a byte-exact
// write keeps it.
const QByteArray kPreset1 = "Robot\r\nvoice.wav\r\nsynth.wav\r\nrobot.wav\r\n1024\r\n512\r\n16\r\n";
const QByteArray kPreset2 = "Whisper\r\nspeech.wav\r\nnoise.wav\r\nwhisper.wav\r\n512\r\n256\r\n24\r\n";
const QByteArray kPreset3 = "Choir\r\nsong.wav\r\norgan.wav\r\nchoir.wav\r\n2048\r\n1024\r\n32\r\n";
const QByteArray kPreset4 = "Ch\xe9ur\r\nsolo.wav\r\nstrings.wav\r\nensemble.wav\r\n256\r\n64\r\n8\r\n";
const QByteArray kConfig = kPreset1 + kPreset2 + kPreset3 + kPreset4;

// The expected fourth caption decodes the same bytes with fromLocal8Bit.
const QStringList kCaptions = { "Robot", "Whisper", "Choir", QString::fromLocal8Bit("Ch\xe9ur") };

// What the main window's six boxes hold when a preset is programmed.
const QByteArray kCurrentParameters = "take 7.wav\r\nbass.wav\r\nout 7.wav\r\n4096\r\n2048\r\n40\r\n";

struct ParamsFixture : MainWindowFixture {
    explicit ParamsFixture(ErrorReport* messages = nullptr)
        : MainWindowFixture({ { "tpx.cfg", kConfig } }, messages)
    {
        // Splitting at LF leaves a CR on each value and an empty seventh piece. trimmed drops the
        // CR, and only the first six pieces are typed.
        const QList<QByteArray> values = kCurrentParameters.split('\n');
        const char* boxes[] = { "modulator", "carrier", "Outwav", "ChunkL", "Chunkover", "BandCount" };
        for (int i = 0; i < 6; ++i)
            QTest::keyClicks(control<QLineEdit>(window.get(), boxes[i]), values[i].trimmed());
    }

    QWidget* openParams() const
    {
        trigger("mnu_wPS");
        return shownWindow("Params");
    }

    QStringList captions() const
    {
        QStringList shown;
        for (int p = 1; p <= 4; ++p)
            shown << window->ps(p)->text();
        return shown;
    }
};

void typeNumber(QWidget* params, const QString& number)
{
    auto* combo = control<QComboBox>(params, "pscombo");
    // The combo opens showing "1"; without clearing it first, typing "2" would give "12".
    combo->clearEditText();
    QTest::keyClicks(combo->lineEdit(), number);
}

void typeName(QWidget* params, const QString& name)
{
    QTest::keyClicks(control<QLineEdit>(params, "NewCap"), name);
}

QString numberShown(QWidget* params)
{
    return control<QComboBox>(params, "pscombo")->currentText();
}
QString nameShown(QWidget* params)
{
    return control<QLineEdit>(params, "NewCap")->text();
}

// The texts of the message boxes now on screen.
QStringList messagesShown()
{
    // Pending deferred deletes run first, so a box already scheduled for deletion is not listed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList texts;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            texts << box->text();
    return texts;
}

} // namespace

class TestParams : public QObject {
    Q_OBJECT

private slots:
    void controlsStandWhereDrawn_data();
    void controlsStandWhereDrawn();
    void opensWithNameFocusedAndInTheDrawnFocusOrder();
    void programsTheCurrentParameters_data();
    void programsTheCurrentParameters();
    void refusesANumberOutsideOneToFour_data();
    void refusesANumberOutsideOneToFour();
    void failedStoreKeepsTheDialogAndSaysWhy_data();
    void failedStoreKeepsTheDialogAndSaysWhy();
    void messageOutlivesTheDialog_data();
    void messageOutlivesTheDialog();
    void cancelChangesNothing();
    void opensOnceAndAfreshAfterClosing();
};

void TestParams::controlsStandWhereDrawn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("bold");

    // Positions are given in twips as drawn and are turned into pixels with px before comparing.
    QTest::newRow("Label3") << "Label3" << QRect(360, 120, 3375, 495)
                            << "Program the current parameters to a pre-set" << false;
    QTest::newRow("Label2") << "Label2" << QRect(360, 840, 1575, 255) << "Pre-set Number" << false;
    QTest::newRow("pscombo") << "pscombo" << QRect(2640, 840, 495, 360) << "" << false;
    QTest::newRow("Label1") << "Label1" << QRect(360, 1440, 735, 255) << "Name" << false;
    QTest::newRow("NewCap") << "NewCap" << QRect(2040, 1440, 1575, 375) << "" << false;
    QTest::newRow("prog") << "prog" << QRect(360, 2160, 1455, 375) << "&Program!" << true;
    QTest::newRow("canc") << "canc" << QRect(2160, 2160, 1455, 375) << "&Cancel" << false;
}

void TestParams::controlsStandWhereDrawn()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(bool, bold);

    ParamsFixture fixture;
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    QCOMPARE(params->windowTitle(), QString("Program a Pre-Set"));
    // The dialog is drawn 3960 by 2700; divided by 15, that is 264 by 180 pixels.
    QCOMPARE(params->size(), QSize(3960 / 15, 2700 / 15));

    auto* widget = control<QWidget>(params, name);
    const QRect drawn = px(twips.x(), twips.y(), twips.width(), twips.height());
    QCOMPARE(placeUpToDrawnWidth(widget, drawn), drawn);
    QCOMPARE(widget->font().family(), QString("MS Sans Serif"));
    // Every control in this dialog uses 9.75 points, and only Program is bold.
    QCOMPARE(widget->font().pointSizeF(), 9.75);
    QCOMPARE(widget->font().bold(), bold);
    // The combo and box rows have empty captions and are checked only for their place and font.
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), caption);
    if (auto* button = qobject_cast<QPushButton*>(widget))
        QCOMPARE(button->text(), caption);
}

void TestParams::opensWithNameFocusedAndInTheDrawnFocusOrder()
{
    ParamsFixture fixture;
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    // The name box takes focus on opening and comes first in the drawn order, followed by the
    // number, Program and Cancel.
    QCOMPARE(params->focusWidget(), control<QWidget>(params, "NewCap"));

    const QStringList drawnOrder = { "NewCap", "pscombo", "prog", "canc" };
    QCOMPARE(focusOrder(params, drawnOrder), drawnOrder);

    auto* combo = control<QComboBox>(params, "pscombo");
    QVERIFY(combo->isEditable());
    // The number starts at "1" and the list offers 1 to 4. Because the combo is editable, it also
    // accepts typed text that is not in the list.
    QCOMPARE(combo->currentText(), QString("1"));
    QCOMPARE(combo->count(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(combo->itemText(i), QString::number(i + 1));
}

void TestParams::programsTheCurrentParameters_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("preset");

    QTest::newRow("2") << "2" << 2;
    // Surrounding spaces are ignored and the number is rounded half to even: 2.5 gives 2, and 0.6
    // gives 1.
    QTest::newRow("2.5 rounds half to even") << "2.5" << 2;
    QTest::newRow("spaces around 4") << " 4 " << 4;
    QTest::newRow("0.6 rounds up to 1") << "0.6" << 1;
}

void TestParams::programsTheCurrentParameters()
{
    QFETCH(QString, number);
    QFETCH(int, preset);

    ParamsFixture fixture;
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    typeNumber(params, number);
    // A thirteenth character does not go in: a name is at most twelve.
    typeName(params, "Talkbox 2024!");
    QCOMPARE(nameShown(params), QString("Talkbox 2024"));

    click(params, "prog");

    QByteArray expected;
    for (int p = 1; p <= 4; ++p) {
        // Every preset except the chosen one is written back unchanged, byte for byte, including
        // preset 4's non-UTF-8 name.
        const QByteArray unchanged = QList<QByteArray> { kPreset1, kPreset2, kPreset3, kPreset4 }[p - 1];
        expected += p == preset ? "Talkbox 2024\r\n" + kCurrentParameters : unchanged;
    }
    const QByteArray written = fixture.folder.read("tpx.cfg");
    QCOMPARE(written, expected);
    // 28 lines, every one ended by CR LF: no lone CR or LF.
    QCOMPARE(written.count("\r\n"), 28);
    QCOMPARE(written.count('\r'), 28);
    QCOMPARE(written.count('\n'), 28);

    QStringList captions = kCaptions;
    // Only the chosen preset's button takes the new name.
    captions[preset - 1] = "Talkbox 2024";
    QCOMPARE(fixture.captions(), captions);
    QVERIFY(fixture.errors.messages.empty());
    QVERIFY(shownWindows("Params").isEmpty());
    // No override cursor remains once the store has finished.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestParams::refusesANumberOutsideOneToFour_data()
{
    QTest::addColumn<QString>("number");

    QTest::newRow("empty") << "";
    QTest::newRow("0") << "0";
    QTest::newRow("5") << "5";
    QTest::newRow("word") << "x";
    QTest::newRow("negative") << "-1";
    // 0.4 rounds to 0 and 4.6 rounds to 5, both outside 1 to 4. 40000 does not fit a whole number
    // at all.
    QTest::newRow("0.4 rounds to 0") << "0.4";
    QTest::newRow("4.6 rounds to 5") << "4.6";
    QTest::newRow("beyond any whole number") << "40000";
}

void TestParams::refusesANumberOutsideOneToFour()
{
    QFETCH(QString, number);

    ParamsFixture fixture;
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    typeNumber(params, number);
    typeName(params, "Unstored");

    click(params, "prog");

    QCOMPARE(fixture.errors.messages.size(), std::size_t(1));
    QCOMPARE(fixture.errors.messages[0].title, QString("Pre-set not stored"));
    QVERIFY(fixture.errors.messages[0].text.startsWith("Pre-set number must be 1, 2, 3 or 4."));
    // The message came up while the busy cursor was set, and the cursor was removed afterwards.
    QCOMPARE(fixture.errors.busyWhenShown, std::vector<bool> { true });
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    // A refused number leaves the file, the captions and both typed texts as they were.
    QCOMPARE(fixture.folder.read("tpx.cfg"), kConfig);
    QCOMPARE(fixture.captions(), kCaptions);
    QCOMPARE(shownWindow("Params"), params);
    QCOMPARE(numberShown(params), number);
    QCOMPARE(nameShown(params), QString("Unstored"));
}

void TestParams::failedStoreKeepsTheDialogAndSaysWhy_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("fileAfter");

    // The "folder" case leaves no file to read afterwards, so its fileAfter is empty and unused.
    QTest::newRow("a folder where the file was") << "folder"
                                                 << "Pre-set not stored" << QByteArray();
    QTest::newRow("the file could not be read") << "unread"
                                                << "Pre-set not stored" << kConfig;
    // Preset 3 is written, but the write-only file cannot be read back. The file therefore holds
    // "Lost" with the current values, while the captions keep the old names.
    QTest::newRow("written, but it does not read back")
        << "read back"
        << "Pre-set not read back" << kPreset1 + kPreset2 + "Lost\r\n" + kCurrentParameters + kPreset4;
}

void TestParams::failedStoreKeepsTheDialogAndSaysWhy()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, title);
    QFETCH(QByteArray, fileAfter);

    ParamsFixture fixture;
    const QString path = fixture.folder.filePath("tpx.cfg");
    std::unique_ptr<WithoutRoot> user;
    if (obstacle == "folder") {
        // No one, root included, can write a file where a folder is.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(fixture.folder.path()).mkdir("tpx.cfg"));
    } else {
        // Making the file write-only stops reading only for a user without root rights; without
        // such a user, the test is skipped with the reason given.
        user = std::make_unique<WithoutRoot>(fixture.folder.path());
        if (!user->holds())
            QSKIP(qPrintable(user->reason()));
        QVERIFY(makeWriteOnly(path));
        if (obstacle == "unread") {
            // As when the file could not be read at start.
            fixture.store.LoadPresets(*fixture.window);
            QCOMPARE(fixture.errors.messages.size(), std::size_t(1));
            fixture.errors.messages.clear();
            fixture.errors.busyWhenShown.clear();
        }
    }
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    typeNumber(params, "3");
    typeName(params, "Lost");

    click(params, "prog");

    QCOMPARE(fixture.errors.messages.size(), std::size_t(1));
    QCOMPARE(fixture.errors.messages[0].title, title);
    // The message names the file by its display path.
    QVERIFY(fixture.errors.messages[0].text.contains(displayPath("tpx.cfg")));
    QCOMPARE(fixture.errors.busyWhenShown, std::vector<bool> { true });
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    QCOMPARE(fixture.captions(), kCaptions);
    QCOMPARE(shownWindow("Params"), params);
    QCOMPARE(numberShown(params), QString("3"));
    QCOMPARE(nameShown(params), QString("Lost"));
    if (obstacle == "folder") {
        QVERIFY(QFileInfo(path).isDir());
    } else {
        // Read rights are given back so that the test can read what was written.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(fixture.folder.read("tpx.cfg"), fileAfter);
    }
}

void TestParams::messageOutlivesTheDialog_data()
{
    QTest::addColumn<bool>("cancelled");

    QTest::newRow("Cancel pressed while the message is up") << true;
    QTest::newRow("dialog closed from its frame") << false;
}

// The message boxes the user sees, not recorded messages: a message that came
// from the dialog stays on screen after the dialog has gone.
void TestParams::messageOutlivesTheDialog()
{
    QFETCH(bool, cancelled);

    // A real message box reporter is used, so the test counts what is on screen rather than what
    // was recorded.
    MessageBoxErrorReport boxes;
    ParamsFixture fixture(&boxes);
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    QVERIFY(QTest::qWaitForWindowActive(params));
    // 7 is outside 1 to 4, so Program puts up a message and keeps the dialog open.
    typeNumber(params, "7");
    click(params, "prog");
    QCOMPARE(messagesShown().size(), 1);

    if (cancelled)
        click(params, "canc");
    else
        params->close();

    QVERIFY(shownWindows("Params").isEmpty());
    // The same box is still shown after the dialog is gone, whether it closed by Cancel or from
    // its frame.
    const QStringList shown = messagesShown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith("Pre-set number must be 1, 2, 3 or 4."), qPrintable(shown[0]));
}

void TestParams::cancelChangesNothing()
{
    ParamsFixture fixture;
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    typeNumber(params, "2");
    typeName(params, "Never");

    click(params, "canc");

    QVERIFY(shownWindows("Params").isEmpty());
    // Cancel writes nothing and renames no button.
    QCOMPARE(fixture.folder.read("tpx.cfg"), kConfig);
    QCOMPARE(fixture.captions(), kCaptions);
    QVERIFY(fixture.errors.messages.empty());
}

void TestParams::opensOnceAndAfreshAfterClosing()
{
    ParamsFixture fixture;
    QWidget* params = fixture.openParams();
    QVERIFY(params);
    typeNumber(params, "3");
    typeName(params, "Half typed");

    // Opening it again while open keeps what is typed in the one dialog.
    QCOMPARE(fixture.openParams(), params);
    QCOMPARE(shownWindows("Params").size(), 1);
    QCOMPARE(numberShown(params), QString("3"));
    QCOMPARE(nameShown(params), QString("Half typed"));

    click(params, "canc");
    QWidget* reopened = fixture.openParams();
    QVERIFY(reopened);
    // A dialog opened after Cancel starts over: number 1, an empty name, and focus on the name
    // box.
    QCOMPARE(numberShown(reopened), QString("1"));
    QCOMPARE(nameShown(reopened), QString());
    QCOMPARE(reopened->focusWidget(), control<QWidget>(reopened, "NewCap"));
}

QTEST_MAIN(TestParams)
#include "test_params.moc"
