#include "desktop/platform/errorreport.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// The window a message belongs to: the one on top of the active window's
// chain of owners, the main window. A dialog the message came from may close,
// or be cancelled, while the message is up, and would take it along.
QWidget* messageOwner()
{
    QWidget* owner = QApplication::activeWindow();
    while (owner && owner->parentWidget())
        owner = owner->parentWidget();
    return owner;
}

} // namespace

void MessageBoxErrorReport::show(const QString& title, const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, messageOwner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
}
