// No label of any window cuts its caption off, whichever face stands in for
// MS Sans Serif. CTest runs this twice: as set up on Debian, where Liberation
// Sans stands in, and with fontconfig hiding every narrower face, so that the
// wider DejaVu Sans does. TPX_CAPTION_FACE names the face each run expects.

#include "tests/desktop/windows/windowfixture.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSet>

namespace {

// Every label of every window as drawn; the read-me window has none.
struct DrawnLabel {
    const char* row;
    QString window;
    QString label;
    QRect drawn;
    QString chunkLength = "3"; // the notice's reason depends on it
};

const DrawnLabel kLabels[] = {
    { "Modulator", "TPX", "Label1", px(240, 480, 1335, 255) },
    { "Carrier", "TPX", "Label2", px(240, 1320, 1335, 255) },
    { "Output", "TPX", "Label3", px(240, 2160, 1335, 255) },
    { "Chunk Length", "TPX", "Label4", px(240, 3000, 1095, 255) },
    { "Chunk Overlap", "TPX", "Label5", px(1680, 3000, 1095, 255) },
    { "Band Count", "TPX", "Label6", px(3360, 3000, 855, 255) },
    { "preset number 1", "TPX", "pscap(0)", px(120, 480, 255, 255) },
    { "preset number 2", "TPX", "pscap(1)", px(120, 1440, 255, 255) },
    { "preset number 3", "TPX", "pscap(2)", px(120, 2400, 255, 255) },
    { "preset number 4", "TPX", "pscap(3)", px(120, 3360, 255, 255) },
    { "dialog heading, wrapped", "Params", "Label3", px(360, 120, 3375, 495) },
    { "Pre-set Number", "Params", "Label2", px(360, 840, 1575, 255) },
    { "Name", "Params", "Label1", px(360, 1440, 735, 255) },
    { "notice, wrapped and bold", "ErrorForm", "Label1", px(120, 120, 2175, 495) },
    { "notice of the range, wrapped and bold", "ErrorForm", "Label1", px(120, 120, 2175, 495), "32768" },
};

// The main window, with the dialog and the notice open beside it; the read-me
// window opens on request.
struct EveryWindow : MainWindowFixture {
    explicit EveryWindow(const QString& chunkLength = "3")
        : MainWindowFixture({ { "tpx.txt", QByteArray("Read me.") } })
    {
        trigger("mnu_wPS");
        control<QLineEdit>(window.get(), "ChunkL")->setText(chunkLength);
        click(window.get(), "Go");
    }

    QWidget* find(const QString& name) const { return name == "TPX" ? window.get() : shownWindow(name); }
};

// Whether the caption, laid out as the label lays it out, fits a box of that width.
bool fits(const QLabel* label, int width)
{
    const QRect box(0, 0, width, label->contentsRect().height());
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return box.contains(QFontMetrics(label->font()).boundingRect(box, flags, label->text()));
}

} // namespace

class TestCaptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void labelsShowTheirWholeCaption_data();
    void labelsShowTheirWholeCaption();
    void everyLabelIsChecked();

private:
    QString face_;
};

void TestCaptions::initTestCase()
{
    face_ = qEnvironmentVariable("TPX_CAPTION_FACE");
    if (!face_.isEmpty() && !QFontDatabase::families().contains(face_))
        QFAIL(qPrintable(face_ + " is not installed: scripts/install-deps.sh installs it"));
}

void TestCaptions::labelsShowTheirWholeCaption_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QRect>("drawn");
    QTest::addColumn<QString>("chunkLength");
    for (const DrawnLabel& row : kLabels)
        QTest::newRow(row.row) << row.window << row.label << row.drawn << row.chunkLength;
}

void TestCaptions::labelsShowTheirWholeCaption()
{
    QFETCH(QString, window);
    QFETCH(QString, label);
    QFETCH(QRect, drawn);
    QFETCH(QString, chunkLength);
    EveryWindow windows(chunkLength);
    auto* shown = control<QLabel>(windows.find(window), label);
    if (!face_.isEmpty())
        QCOMPARE(QFontInfo(shown->font()).family(), face_);

    const QRect place = shown->geometry();
    QCOMPARE(place.topLeft(), drawn.topLeft());
    QCOMPARE(place.height(), drawn.height());
    QVERIFY2(fits(shown, place.width()), qPrintable(QString("%1 px wide").arg(place.width())));
    // Grown just enough: a pixel less would cut the caption.
    if (place.width() > drawn.width())
        QVERIFY2(!fits(shown, place.width() - 1), qPrintable(QString("%1 px wide").arg(place.width())));
    else
        QCOMPARE(place.width(), drawn.width());

    // There is room beside it: what it grew by stays in its parent and covers
    // no other control.
    const QRect grown(drawn.right() + 1, place.top(), place.width() - drawn.width(), place.height());
    const QWidget* parent = shown->parentWidget();
    QVERIFY(parent->rect().contains(place));
    for (const QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (other != shown && other->isVisible() && !grown.isEmpty())
            QVERIFY2(!grown.intersects(other->geometry()), qPrintable(other->objectName()));
}

void TestCaptions::everyLabelIsChecked()
{
    EveryWindow windows;
    for (const QString window : { "TPX", "Params", "ErrorForm", "readme" }) {
        if (window == "readme")
            windows.trigger("mnu_readme");
        QSet<QString> shown;
        if (const QWidget* top = windows.find(window))
            for (const QLabel* label : top->findChildren<QLabel*>())
                shown << label->objectName();
        QSet<QString> checked;
        for (const DrawnLabel& row : kLabels)
            if (row.window == window)
                checked << row.label;
        QCOMPARE(shown, checked);
    }
}

QTEST_MAIN(TestCaptions)
#include "test_captions.moc"
