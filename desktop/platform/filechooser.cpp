#include "desktop/platform/filechooser.h"

#include <QDir>
#include <QFileDialog>
#include <memory>

namespace {

// Qt reads a name filter's patterns from its last parenthesised group and,
// with HideNameFilterDetails, shows only the text before that group. Adding
// the pattern as one more group therefore shows the caption unchanged while
// filtering by the pattern: "All files (*.*)" can list files without a dot.
QStringList qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList nameFilters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        nameFilters << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]);
    return nameFilters;
}

} // namespace

QFileDialog* makeFileDialog(QWidget* parent, const QString& title, const QString& filter)
{
    auto* dialog = new QFileDialog(parent, title, QDir::currentPath());
    // Qt's own dialog on every system, so the captions read as written above.
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(qtNameFilters(filter));
    return dialog;
}

QString DialogFileChooser::chooseFile(QWidget* parent, const QString& title, const QString& filter)
{
    const std::unique_ptr<QFileDialog> dialog(makeFileDialog(parent, title, filter));
    if (dialog->exec() != QDialog::Accepted)
        return {};
    return QDir::toNativeSeparators(dialog->selectedFiles().value(0));
}
