/*
 * Reads "tpx.txt" whole, decodes it and shows it read-only in a dialog. The static open is the
 * only way to build one, so a window never exists without its text. A failed read goes to
 * ErrorReport and yields nullptr, which the caller must check.
 */
#include "desktop/windows/readme.h"

#include "desktop/platform/errorreport.h"
#include "desktop/platform/textfile.h"
#include "desktop/windows/layout.h"
#include "desktop/windows/windowinstance.h"

#include <QPushButton>
#include <QStringDecoder>
#include <QTextEdit>

namespace {

// A relative name, so the file is looked for from the process's current folder.
const QString kReadMeFile = QStringLiteral("tpx.txt");

// The read-me is our own and written in UTF-8; a copy re-saved by an older
// editor in a single-byte encoding still shows every character, as Latin-1.
QString decoded(const QByteArray& bytes)
{
    // The whole buffer is decoded before hasError is checked. A single invalid sequence, such as a
    // lone byte 0xE9, sends the whole file through Latin-1, where every byte maps to a character.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

} // namespace

readme* readme::open(ErrorReport& errors, QWidget* parent)
{
    const FileRead read = readWholeFile(kReadMeFile);
    if (!read.bytes) {
        errors.show(tr("Read Me not shown"),
            tr("%1 could not be read: %2.\nPut the read-me file %3 in the folder Tessaphon was "
               "started from, then choose Help > Read Me again.")
                .arg(displayPath(kReadMeFile), read.error, kReadMeFile));
        return nullptr;
    }
    // Made with a parent, so Qt deletes the window along with that parent.
    return new readme(decoded(*read.bytes), parent);
}

readme::readme(const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("readme"));
    setFont(windowDefaultFont());
    placeWindow(this, twipsRect(1920, 1575, 6690, 5535));

    buildControls();
    setTabOrder(readtxt, closebut);
    readtxt->setFocus();
    connect(closebut, &QPushButton::clicked, this, &QWidget::close);
    closeOnEscape(this);

    load(text);
}

void readme::buildControls()
{
    readtxt = new QTextEdit(this);
    readtxt->setObjectName(QStringLiteral("readtxt"));
    readtxt->setGeometry(twipsRect(240, 120, 6135, 4575));
    // Setting the view's font makes it the document's default font as well.
    readtxt->setFont(sansSerif(8.5));
    readtxt->setReadOnly(true);
    // Selectable but not editable: the text can be copied, never changed.
    readtxt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    readtxt->setAccessibleName(tr("Read-me text"));

    closebut = new QPushButton(tr("&Close"), this);
    closebut->setObjectName(QStringLiteral("closebut"));
    closebut->setGeometry(twipsRect(2520, 4920, 1335, 495));
}

void readme::load(const QString& text)
{
    setWindowTitle(tr("About - %1").arg(kReadMeFile));
    readtxt->setPlainText(text);
}
