/*
 * Shows an error in a warning box over the active window; the box is not modal and deletes itself
 * when closed.
 */
#include "errorreport.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxErrorReport::show(const QString& title, const QString& message)
{
    auto* box = new QMessageBox(
        QMessageBox::Warning, title, message, QMessageBox::Ok, QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
}
