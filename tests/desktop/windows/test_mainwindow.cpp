/*
 * Checks the main window: where each control stands and how it looks, what loading "tpx.cfg" puts
 * on the pre-set buttons, the focus order, the menus, and what Go does. Each test builds a
 * Fixture, a MainWindowFixture over a working folder that holds the given config. Its os member
 * records each vocoder start and each beep, and its errors member records error messages. Go
 * either starts "vocoder" with the six texts, opens the non-modal notice for a bad chunk length,
 * or reports a refused text or a failed start. The exit test runs last because it ends the event
 * loop.
 */
#include "tests/desktop/windows/windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>
#include <optional>

namespace {

// Each preset is seven lines: name, modulator, carrier, output, chunk length, overlap, band count.
// The second preset has an empty name, a chunk length with a leading space and an empty overlap,
// so the tests can see texts kept exactly as stored.
const QByteArray kTwoPresets = "Robot\r\nvoice.wav\r\nsynth.wav\r\nrobot.wav\r\n1024\r\n512\r\n16\r\n"
                               "\r\nmy voice.wav\r\nnoise.wav\r\nout.wav\r\n 64\r\n\r\n8\r\n";

// The main window over a "tpx.cfg" with the given bytes; none is a first start.
struct Fixture : MainWindowFixture {
    // Without a config, no "tpx.cfg" is written into the folder.
    explicit Fixture(const std::optional<QByteArray>& config = kTwoPresets)
        : MainWindowFixture(config ? std::vector<std::pair<QString, QByteArray>> { { "tpx.cfg", *config } }
                                   : std::vector<std::pair<QString, QByteArray>> {})
    { }

    template <class T> T* find(const QString& name) const { return control<T>(window.get(), name); }
    QString text(const QString& name) const { return find<QLineEdit>(name)->text(); }
    void type(const QString& name, const QString& text) const { find<QLineEdit>(name)->setText(text); }
    void click(const QString& name) const { ::click(window.get(), name); }
    QWidget* errorForm() const { return shownWindow("ErrorForm"); }

    // The notice (a chunk length of 3), the pre-set dialog and the read-me.
    void openEveryOtherWindow()
    {
        folder.write("tpx.txt", "Read me.");
        // A chunk length of 3 is not a power of two, so Go opens the notice instead of starting
        // vocoder.
        type("ChunkL", "3");
        click("Go");
        trigger("mnu_wPS");
        trigger("mnu_readme");
    }
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void controlsStandWhereDrawn_data();
    void controlsStandWhereDrawn();
    void loadSetsCaptionAndPresetNamesButNoFields();
    void focusMovesInTheDrawnOrder();
    void menusCarryTheirAccessKeys();
    void presetButtonsFillTheSixFields();
    void goStartsVocoderWithTheTextsAsTyped();
    void goWithABadChunkLengthOpensTheNotice_data();
    void goWithABadChunkLengthOpensTheNotice();
    void noticeBeepsOnlyWhenItOpens();
    void goRefusesControlCharacters_data();
    void goRefusesControlCharacters();
    void vocoderThatCannotStartIsReported();
    void closingTheMainWindowClosesEveryOtherWindow();
    void exitEndsTheProgram();
};

void TestMainWindow::controlsStandWhereDrawn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<qreal>("pointSize");
    QTest::addColumn<bool>("bold");

    // Rows given this value share 8.25 points. The boxes use 9.75 points, the browse buttons 8.25
    // bold and Go 12 bold.
    const qreal inherited = 8.25;
    QTest::newRow("Presetsframe") << "Presetsframe"
                                  << "client" << px(120, 240, 1695, 4215) << "Pre-sets" << inherited << false;
    for (int p = 1; p <= 4; ++p) {
        // Each pre-set button sits 960 below the one before. For example, ps(3) is at 360 + 2 *
        // 960 = 2280, and its number caption pscap(2) is 120 lower, at 2400.
        const int top = 360 + (p - 1) * 960;
        QTest::addRow("ps(%d)", p) << QString("ps(%1)").arg(p) << "Presetsframe" << px(480, top, 1095, 615)
                                   << "Pre-set" << inherited << false;
        QTest::addRow("pscap(%d)", p - 1)
            << QString("pscap(%1)").arg(p - 1) << "Presetsframe" << px(120, top + 120, 255, 255)
            << QString::number(p) << inherited << false;
    }
    QTest::newRow("parameters") << "parameters"
                                << "client" << px(2040, 240, 4455, 4215) << "Parameters" << inherited
                                << false;
    // One row per field gives its label and its box. The three file-name rows also give a browse
    // button, placed at left 3840, bold and captioned "...".
    const struct {
        const char* label;
        const char* caption;
        int labelLeft, labelTop, labelWidth;
        const char* box;
        int boxLeft, boxTop, boxWidth;
        const char* button;
    } rows[] = {
        { "Label1", "Modulator", 240, 480, 1335, "modulator", 240, 720, 3375, "mod" },
        { "Label2", "Carrier", 240, 1320, 1335, "carrier", 240, 1560, 3375, "Command1" },
        { "Label3", "Output", 240, 2160, 1335, "Outwav", 240, 2400, 3375, "Command2" },
        { "Label4", "Chunk Length", 240, 3000, 1095, "ChunkL", 240, 3360, 855, nullptr },
        { "Label6", "Band Count", 3360, 3000, 855, "BandCount", 3360, 3360, 855, nullptr },
    };
    for (const auto& row : rows) {
        QTest::newRow(row.label) << row.label << "parameters"
                                 << px(row.labelLeft, row.labelTop, row.labelWidth, 255) << row.caption
                                 << inherited << false;
        QTest::newRow(row.box) << row.box << "parameters" << px(row.boxLeft, row.boxTop, row.boxWidth, 375)
                               << "" << 9.75 << false;
        if (row.button)
            QTest::newRow(row.button)
                << row.button << "parameters" << px(3840, row.boxTop, 495, 375) << "..." << 8.25 << true;
    }
    QTest::newRow("Label5") << "Label5"
                            << "parameters" << px(1680, 3000, 1095, 255) << "Chunk Overlap" << inherited
                            << false;
    // The overlap box is a child of the window, not of the parameters frame it lies over, unlike
    // its label Label5.
    QTest::newRow("Chunkover, on the window") << "Chunkover"
                                              << "client" << px(3840, 3600, 855, 375) << "" << 9.75 << false;
    QTest::newRow("Go") << "Go"
                        << "client" << px(4560, 4680, 1815, 495) << "&Go!" << 12.0 << true;
}

void TestMainWindow::controlsStandWhereDrawn()
{
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(qreal, pointSize);
    QFETCH(bool, bold);
    // With no config, every pre-set button keeps its default caption.
    Fixture f(std::nullopt);

    QWidget* control = f.find<QWidget>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parentName);
    QCOMPARE(placeUpToDrawnWidth(control, geometry), geometry);
    QCOMPARE(control->font().family(), QString("MS Sans Serif"));
    QCOMPARE(control->font().pointSizeF(), pointSize);
    QCOMPARE(control->font().bold(), bold);
    // Each control is compared by the text it shows: a button or label by its text, a frame by its
    // title, and a box by its contents, which start empty.
    if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), caption);
    else if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), caption);
    else if (auto* frame = qobject_cast<QGroupBox*>(control))
        QCOMPARE(frame->title(), caption);
    else
        QCOMPARE(qobject_cast<QLineEdit*>(control)->text(), caption);
}

void TestMainWindow::loadSetsCaptionAndPresetNamesButNoFields()
{
    Fixture f;
    QCOMPARE(f.window->windowTitle(), QString("Tessaphon 1.21"));
    // The client area is drawn 6810 by 5370; divided by 15, that is 454 by 358 pixels.
    QCOMPARE(f.find<QWidget>("client")->size(), QSize(6810 / 15, 5370 / 15));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(f.window->minimumSize(), f.window->maximumSize());
    QCOMPARE(f.window->ps(1)->text(), QString("Robot"));
    // Preset 2's name line is empty, so its button shows an empty caption. Preset 3 has no lines
    // at all and keeps the default caption.
    QCOMPARE(f.window->ps(2)->text(), QString(""));
    QCOMPARE(f.window->ps(3)->text(), QString("Pre-set"));
    // Loading sets only the captions; the six boxes stay empty until a pre-set button is pressed.
    QCOMPARE(f.window->parameters(), ParameterSet {});
    QVERIFY(f.errors.messages.empty());
    // The overlap box is drawn in front of the frame it sits over.
    QWidget* overlap = f.find<QWidget>("Chunkover");
    QCOMPARE(overlap->parentWidget()->childAt(overlap->geometry().center()), overlap);
}

void TestMainWindow::focusMovesInTheDrawnOrder()
{
    Fixture f;
    // The window must be active for focusWidget to be non-null and for Tab to move the focus.
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    const QStringList order { "modulator", "mod", "carrier", "Command1", "Outwav", "Command2", "ChunkL",
        "Chunkover", "BandCount", "Go", "ps(1)", "ps(2)", "ps(3)", "ps(4)" };
    // Focus starts on the modulator box. Each Tab moves it to the next name in the list, with Go
    // coming before the pre-set buttons.
    QCOMPARE(QApplication::focusWidget()->objectName(), order.front());
    for (const QString& next : order.mid(1)) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), next);
    }
}

// Every entry as drawn, and one more: File > Show Runs brings back the runs
// window, by its shortcut too.
void TestMainWindow::menusCarryTheirAccessKeys()
{
    Fixture f;
    const QList<QAction*> menus = f.window->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QString("&File"));
    QCOMPARE(menus[1]->text(), QString("&Help"));
    const QStringList fileEntries { "&Program Pre-Set", "Show &Runs", "E&xit" };
    QCOMPARE(menus[0]->menu()->actions().size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(menus[0]->menu()->actions()[i]->text(), fileEntries[i]);
    QCOMPARE(menus[1]->menu()->actions().front()->text(), QString("&Read Me"));
    // Only Show Runs has a shortcut; the other entries are reached through their access keys.
    for (const char* name : { "mnu_wPS", "mnu_exit", "mnu_readme" })
        QVERIFY(f.find<QAction>(name)->shortcut().isEmpty());
    QCOMPARE(f.find<QAction>("mnu_runs")->shortcut(), QKeySequence("Ctrl+R"));
}

void TestMainWindow::presetButtonsFillTheSixFields()
{
    Fixture f;
    QTest::mouseClick(f.window->ps(2), Qt::LeftButton);
    // Preset 2's texts come back exactly as stored, including the leading space and the empty
    // overlap.
    QCOMPARE(
        f.window->parameters(), ParameterSet({ "my voice.wav", "noise.wav", "out.wav", " 64", "", "8" }));

    // The pre-set overwrites an edited box, and pressing the same button twice gives the same six
    // texts.
    f.type("modulator", "edited.wav");
    QTest::mouseClick(f.window->ps(1), Qt::LeftButton);
    QTest::mouseClick(f.window->ps(1), Qt::LeftButton);
    QCOMPARE(
        f.window->parameters(), ParameterSet({ "voice.wav", "synth.wav", "robot.wav", "1024", "512", "16" }));

    QTest::mouseClick(f.window->ps(4), Qt::LeftButton);
    // Pressing a button that has no stored preset empties all six boxes.
    QCOMPARE(f.window->parameters(), ParameterSet {});
}

void TestMainWindow::goStartsVocoderWithTheTextsAsTyped()
{
    Fixture f;
    QTest::mouseClick(f.window->ps(2), Qt::LeftButton);
    f.click("Go");

    QCOMPARE(f.os.processes.requests.size(), std::size_t(1));
    QCOMPARE(f.os.processes.requests[0].program, QString("vocoder"));
    // The arguments come in this order: modulator, carrier, chunk length, overlap, band count, and
    // the output last. " 64" keeps its space, and the empty overlap is still passed as an
    // argument.
    QCOMPARE(f.os.processes.requests[0].arguments,
        QStringList({ "my voice.wav", "noise.wav", " 64", "", "8", "out.wav" }));
    QVERIFY(!f.errorForm());
    QCOMPARE(f.os.beeper.beeps, 0);
    // Go checks the chunk length but leaves the box as it was typed.
    QCOMPARE(f.text("ChunkL"), QString(" 64"));
}

void TestMainWindow::goWithABadChunkLengthOpensTheNotice_data()
{
    QTest::addColumn<QString>("chunkLength");
    QTest::addColumn<QString>("notice");
    const QString powerOfTwo = "Chunk Length Must Be  A Power of 2";
    const QString range = "Chunk Length Must Be From 2 to 16384";
    // Every text that is not a power of two gets the power-of-two reason, including zero,
    // negatives, the empty text and non-numbers. "6.5" is read as 6.
    QTest::newRow("not a power of two") << "1000" << powerOfTwo;
    QTest::newRow("one") << "1" << powerOfTwo;
    QTest::newRow("zero") << "0" << powerOfTwo;
    QTest::newRow("negative") << "-4" << powerOfTwo;
    QTest::newRow("empty") << "" << powerOfTwo;
    QTest::newRow("not a number") << "abc" << powerOfTwo;
    QTest::newRow("6.5 rounds to 6") << "6.5" << powerOfTwo;
    // Values that do not fit a whole number, 32768 and above or -40000, get the range reason
    // instead.
    QTest::newRow("too large for a whole number") << "32768" << range;
    QTest::newRow("65536") << "65536" << range;
    QTest::newRow("too small for a whole number") << "-40000" << range;
}

void TestMainWindow::goWithABadChunkLengthOpensTheNotice()
{
    QFETCH(QString, chunkLength);
    QFETCH(QString, notice);
    Fixture f;
    f.type("ChunkL", chunkLength);
    f.click("Go");

    QVERIFY(f.os.processes.requests.empty());
    QWidget* shown = f.errorForm();
    QVERIFY(shown);
    QCOMPARE(shown->windowTitle(), QString("Error!"));
    QCOMPARE(shown->findChild<QLabel*>("Label1")->text(), notice);
    // The notice is drawn 2415 by 1275; divided by 15, that is 161 by 85 pixels.
    QCOMPARE(shown->size(), QSize(2415 / 15, 1275 / 15));
    // The notice is not modal, so the main window stays usable while it is open.
    QVERIFY(!shown->isModal());
    QCOMPARE(f.text("ChunkL"), chunkLength);
}

// An open notice takes the reason of the next failed Go without a second beep.
void TestMainWindow::noticeBeepsOnlyWhenItOpens()
{
    Fixture f;
    f.type("ChunkL", "3");
    f.click("Go");
    f.type("ChunkL", "32768");
    f.click("Go");
    // Two failed Go presses give one beep: the second press only replaces the reason in the notice
    // that is already open.
    QCOMPARE(f.os.beeper.beeps, 1);
    QCOMPARE(
        f.errorForm()->findChild<QLabel*>("Label1")->text(), QString("Chunk Length Must Be From 2 to 16384"));
    QCOMPARE(f.errorForm()->focusWidget()->objectName(), QString("ok"));

    QTest::mouseClick(f.errorForm()->findChild<QPushButton*>("ok"), Qt::LeftButton);
    QVERIFY(!f.errorForm());
    // Once the notice has been closed, the next failure opens it afresh and beeps again.
    f.type("ChunkL", "3");
    f.click("Go");
    QCOMPARE(f.os.beeper.beeps, 2);
    QVERIFY(f.errorForm());
    QCOMPARE(
        f.errorForm()->findChild<QLabel*>("Label1")->text(), QString("Chunk Length Must Be  A Power of 2"));
}

void TestMainWindow::goRefusesControlCharacters_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // The first row spells out the whole message. The test checks only that the shown text starts
    // with the expected text, so the other rows give just the opening words.
    QTest::newRow("line break pasted into Output")
        << "Outwav"
        << "evil\nname.wav"
        << "The Output text holds a line break, which Tessaphon does not pass on to vocoder in a file name "
           "or number.\nDelete it (in the field it may look like a space, or not show at all), then press Go "
           "again.";
    QTest::newRow("carriage return in Modulator") << "modulator"
                                                  << "voice.wav\r"
                                                  << "The Modulator text holds a line break";
    QTest::newRow("tab in Band Count") << "BandCount"
                                       << "1\t6"
                                       << "The Band Count text holds a tab";
    QTest::newRow("escape in Carrier") << "carrier"
                                       << "pad\x1b"
                                          ".wav"
                                       << "The Carrier text holds a control character (U+001B)";
    QTest::newRow("delete in Chunk Overlap") << "Chunkover"
                                             << "25\x7f"
                                                "6"
                                             << "The Chunk Overlap text holds a control character (U+007F)";
    // Invisible, they change how the name reads: "song\u202Evaw.exe" shows as "songexe.wav".
    const struct {
        const char* name;
        char16_t character;
    } invisible[] = { { "left-to-right embedding", 0x202A }, { "right-to-left embedding", 0x202B },
        { "pop directional formatting", 0x202C }, { "left-to-right override", 0x202D },
        { "right-to-left override", 0x202E }, { "left-to-right isolate", 0x2066 },
        { "right-to-left isolate", 0x2067 }, { "first strong isolate", 0x2068 },
        { "pop directional isolate", 0x2069 }, { "left-to-right mark", 0x200E },
        { "right-to-left mark", 0x200F }, { "Arabic letter mark", 0x061C } };
    for (const auto& row : invisible) {
        // The code is written as at least four upper-case hex digits. For example, 0x202A gives
        // "202A", and 0x061C gives "61C", which is padded to "061C".
        const QString code = QString::number(row.character, 16).toUpper().rightJustified(4, '0');
        QTest::addRow("%s in Output", row.name)
            << "Outwav" << QString("song") + QChar(row.character) + "vaw.exe"
            << "The Output text holds an invisible text-direction control (U+" + code + ")";
    }
    QTest::newRow("line separator in Modulator") << "modulator" << QString("voice") + QChar(0x2028) + ".wav"
                                                 << "The Modulator text holds a line separator (U+2028)";
    QTest::newRow("paragraph separator in Carrier")
        << "carrier" << QString("pad") + QChar(0x2029) + ".wav"
        << "The Carrier text holds a paragraph separator (U+2029)";
}

void TestMainWindow::goRefusesControlCharacters()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    Fixture f;
    // Preset 1 fills every field first, so only the field under test holds a bad text.
    QTest::mouseClick(f.window->ps(1), Qt::LeftButton);
    f.type(field, text);
    f.click("Go");

    QVERIFY(f.os.processes.requests.empty());
    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    QCOMPARE(f.errors.messages[0].title, QString("vocoder not started"));
    QVERIFY2(f.errors.messages[0].text.startsWith(message), qPrintable(f.errors.messages[0].text));
    // The refused text stays in its box for the user to correct.
    QCOMPARE(f.text(field), text);
    QVERIFY(!f.errorForm());
}

void TestMainWindow::vocoderThatCannotStartIsReported()
{
    Fixture f;
    // Setting failure makes the recorded start fail with that reason.
    f.os.processes.failure = "No permission to run it here.";
    QTest::mouseClick(f.window->ps(1), Qt::LeftButton);
    f.click("Go");

    QCOMPARE(f.errors.messages.size(), std::size_t(1));
    // The command shows the program and its arguments joined by single spaces, in the order
    // vocoder receives them.
    QCOMPARE(f.errors.messages[0].title, QString("vocoder not started"));
    // The reason, then the command as it would have run, to try by hand.
    QCOMPARE(f.errors.messages[0].text,
        QString("No permission to run it here.\n\nvocoder voice.wav synth.wav 1024 512 16 robot.wav"));
    QVERIFY(f.window->isVisible());
    QVERIFY(!shownWindow("Runs")); // no row for a run that never started
}

void TestMainWindow::closingTheMainWindowClosesEveryOtherWindow()
{
    Fixture f;
    f.openEveryOtherWindow();
    for (const char* name : { "ErrorForm", "Params", "readme" })
        QVERIFY2(shownWindow(name), name);

    // Closing the main window alone must also close the notice, the dialog and the read-me.
    f.window->close();
    for (const char* name : { "ErrorForm", "Params", "readme" })
        QVERIFY2(!shownWindow(name), name);
}

// Runs last: it ends the application's event loop.
void TestMainWindow::exitEndsTheProgram()
{
    Fixture f;
    f.openEveryOtherWindow();

    // Exit is queued so that it runs inside the event loop that exec starts below.
    QTimer::singleShot(0, f.window.get(), [&f] { f.trigger("mnu_exit"); });
    // Should Exit not end the loop, this does, and the test fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    const int status = QApplication::exec();
    guard.stop();
    // Exit ends the loop with status 0; a status of 1 would come from the guard, meaning the loop
    // timed out.
    QCOMPARE(status, 0);

    QVERIFY(!f.window->isVisible());
    for (const char* name : { "ErrorForm", "Params", "readme" })
        QVERIFY2(!shownWindow(name), name);
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
